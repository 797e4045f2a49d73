#ifndef KAVIQUARN_EXPORT_H
#define KAVIQUARN_EXPORT_H

// The libraries are built with hidden visibility: only what is marked with
// this macro (the exported API classes and their factories) is visible. On
// Windows a module-definition file names the DLL's exports (dllexport would
// add the type information), and an application imports them.
#if defined(_WIN32)
#if defined(KAVIQUARN_BUILDING_LIBRARY)
#define KAVIQUARN_API
#else
#define KAVIQUARN_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KAVIQUARN_API __attribute__((visibility("default")))
#else
#define KAVIQUARN_API
#endif

// The calling convention of the API classes' static functions (the factory
// and GetApiVersion), which the DLLs export as cdecl functions: named here,
// so that an application whose default is another (Visual C++'s /Gz or /Gv)
// still calls, and imports the names of, the functions the DLLs have. The
// names do not change: cdecl is every compiler's default.
#if defined(_WIN32)
#define KAVIQUARN_CDECL __cdecl
#else
#define KAVIQUARN_CDECL
#endif

#endif
