#ifndef KQ_TESTS_SUPPORT_SHAREDLIBRARY_H
#define KQ_TESTS_SUPPORT_SHAREDLIBRARY_H

// Test kit: a shared library loaded by its path, as an application loads it.
//   OpenLibrary(path [, global]) - the library loaded with every symbol
//                                  bound (dlopen RTLD_NOW, local or global;
//                                  LoadLibraryA: Windows has no global
//                                  symbol scope), or null.
//   LibrarySymbol(library, name) - an exported name's address, or null
//                                  (dlsym; GetProcAddress).
//   CloseLibrary(library)        - 0 when the library was let go (dlclose;
//                                  FreeLibrary).
//   LibraryError()               - why the last of these failed.

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kqtest {

#ifndef _WIN32

inline void* OpenLibrary(const char* path, bool global = false)
{
    return dlopen(path, RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
}

inline void* LibrarySymbol(void* library, const char* name)
{
    return dlsym(library, name);
}

inline int CloseLibrary(void* library)
{
    return dlclose(library);
}

inline std::string LibraryError()
{
    const char* text = dlerror();
    return text != nullptr ? text : "";
}

#else

inline void* OpenLibrary(const char* path, bool /*global*/ = false)
{
    return reinterpret_cast<void*>(LoadLibraryA(path));
}

inline void* LibrarySymbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

inline int CloseLibrary(void* library)
{
    return FreeLibrary(static_cast<HMODULE>(library)) ? 0 : -1;
}

inline std::string LibraryError()
{
    return "error " + std::to_string(GetLastError());
}

#endif

} // namespace kqtest

#endif
