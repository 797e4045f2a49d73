#ifndef KAVIQUARN_PLATFORM_WIN_MSVCSPECIALMEMBERS_H
#define KAVIQUARN_PLATFORM_WIN_MSVCSPECIALMEMBERS_H

// The Microsoft C++ forms of an exported API class's special members, which
// each DLL exports beside MinGW's own (Itanium) names, so that applications
// built with Visual C++ or clang-cl link to it. Their names come from the
// toolchain at build time (tools/msvcabi/msvcnames.py writes the DLL's
// module-definition file); this header gives the two members whose
// Microsoft form behaves differently code of their own:
//
//   <prefix>_ctor, <prefix>_copy_ctor
//       A Microsoft constructor returns its object (`this`), which the
//       caller may use; MinGW's returns nothing. These call MinGW's
//       base-object constructor (the API class is abstract: it is only ever
//       built as the base of an application's or the library's class) and
//       return the object.
//   <prefix>_vftable
//       Microsoft's table symbol names the first virtual slot; MinGW's names
//       the table's start, two pointers (offset to top, type information)
//       before that slot. This symbol is the slot's address.
//
// The destructor, the assignment operator and the static functions are the
// same code in both forms: 64-bit Windows has one calling convention, and on
// 32-bit x86 MinGW's member functions are thiscall and its static functions
// cdecl, as Visual C++'s (tools/windows/check-conventions.py checks the
// built DLL).
//
// Expanded once, at namespace scope, in the source file that defines the
// class's constructors: the compiler emits the table of virtual methods
// there, and <prefix>_vftable must be defined where the table is.
//   KQ_MSVC_SPECIAL_MEMBERS(kq_msvc_traderapi, "8zrn_kavi19CQuarnWevoTraderApi")
// The prefix is kq_msvc_ and the library's folder (traderapi, mdapi): the
// generator is handed that prefix (cmake/Windows.cmake). The second argument
// is the class's nested name as MinGW encodes it (namespace, then class,
// each preceded by its length).

#if !defined(_WIN32) || !defined(__GNUC__)
#error "MsvcSpecialMembers.h is for the MinGW-w64 builds of the DLLs"
#endif

#define KQ_MSVC_TEXT_(x) #x
#define KQ_MSVC_TEXT(x) KQ_MSVC_TEXT_(x)
// An assembler symbol: the C name with the target's prefix ("_" on 32-bit x86).
#define KQ_MSVC_SYMBOL(name) KQ_MSVC_TEXT(__USER_LABEL_PREFIX__) name

#if defined(__i386__)
#define KQ_MSVC_MEMBER_CALL __attribute__((thiscall))
#else
#define KQ_MSVC_MEMBER_CALL
#endif

// (Laid out by hand: the formatter splits the assembler text at random.)
// clang-format off
#define KQ_MSVC_SPECIAL_MEMBERS(prefix, nestedName)                                                           \
    extern "C" void KQ_MSVC_MEMBER_CALL prefix##_itanium_ctor(void* self)                                      \
        __asm__(KQ_MSVC_SYMBOL("_ZN" nestedName "C2Ev"));                                                      \
    extern "C" void KQ_MSVC_MEMBER_CALL prefix##_itanium_copy_ctor(void* self, const void* other)              \
        __asm__(KQ_MSVC_SYMBOL("_ZN" nestedName "C2ERKS0_"));                                                  \
    extern "C" void* KQ_MSVC_MEMBER_CALL prefix##_ctor(void* self)                                             \
    {                                                                                                          \
        prefix##_itanium_ctor(self);                                                                           \
        return self;                                                                                           \
    }                                                                                                          \
    extern "C" void* KQ_MSVC_MEMBER_CALL prefix##_copy_ctor(void* self, const void* other)                     \
    {                                                                                                          \
        prefix##_itanium_copy_ctor(self, other);                                                               \
        return self;                                                                                           \
    }                                                                                                          \
    __asm__(".globl " KQ_MSVC_SYMBOL(#prefix "_vftable") "\n"                                                 \
            ".set " KQ_MSVC_SYMBOL(#prefix "_vftable") ", "                                                    \
                KQ_MSVC_SYMBOL("_ZTVN" nestedName "E") " + 2 * " KQ_MSVC_TEXT(__SIZEOF_POINTER__) "\n")
// clang-format on

#endif
