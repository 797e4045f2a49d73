#ifndef KAVIQUARN_TESTS_MSVC_MSVCSTANDIN_H
#define KAVIQUARN_TESTS_MSVC_MSVCSTANDIN_H

// What the Microsoft-ABI test clients take from the C runtime and from
// Windows, declared here: Debian has no Visual C++ headers or runtime (and
// MinGW-w64's C headers are written for GCC). The calls resolve to
// msvcrt.dll and kernel32.dll through MinGW-w64's import libraries, which
// lld-link reads; MsvcStartup.cpp is the program's entry point. A Visual C++
// application includes <cstdio>, <cstring> and <windows.h> instead.

#include <stdarg.h>
#include <stddef.h>

extern "C" {

// msvcrt.dll
__declspec(dllimport) int __cdecl _vsnprintf(char* buffer, size_t count, const char* format, va_list args);
__declspec(dllimport) void* __cdecl memset(void* to, int value, size_t count);
__declspec(dllimport) char* __cdecl strncpy(char* to, const char* from, size_t count);
__declspec(dllimport) int __cdecl strcmp(const char* a, const char* b);
__declspec(dllimport) size_t __cdecl strlen(const char* text);
__declspec(dllimport) char* __cdecl getenv(const char* name);
__declspec(dllimport) int __cdecl atoi(const char* text);
__declspec(dllimport) __declspec(noreturn) void __cdecl exit(int status);

// kernel32.dll
typedef void* HANDLE;
typedef unsigned long DWORD;
typedef int BOOL;
const DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
const DWORD WAIT_OBJECT_0 = 0;
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) BOOL
    __stdcall WriteFile(HANDLE file, const void* data, DWORD count, DWORD* written, void* overlapped);
__declspec(dllimport) HANDLE
    __stdcall CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, const char* name);
__declspec(dllimport) BOOL __stdcall SetEvent(HANDLE event);
__declspec(dllimport) BOOL __stdcall ResetEvent(HANDLE event);
__declspec(dllimport) DWORD __stdcall WaitForSingleObject(HANDLE handle, DWORD milliseconds);
__declspec(dllimport) BOOL __stdcall CloseHandle(HANDLE handle);
__declspec(dllimport) void __stdcall Sleep(DWORD milliseconds);
}

namespace kqmsvc {

// printf's formats, written at once to standard output (unbuffered: a
// client that hangs has said how far it came).
inline void Say(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    int length = _vsnprintf(line, sizeof(line) - 1, format, args);
    va_end(args);
    if (length < 0 || length > static_cast<int>(sizeof(line) - 1))
        length = static_cast<int>(sizeof(line) - 1);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
}

// A text into a fixed field, cut to its width and ended.
template <size_t N>
void SetText(char (&field)[N], const char* text)
{
    strncpy(field, text != nullptr ? text : "", N - 1);
    field[N - 1] = '\0';
}

// One step a client waits for, set from a callback thread.
class CStep
{
public:
    CStep() : m_event(CreateEventA(nullptr, 1, 0, nullptr)) {}
    ~CStep() { CloseHandle(m_event); }
    CStep(const CStep&) = delete;
    CStep& operator=(const CStep&) = delete;
    void Set() { SetEvent(m_event); }
    void Reset() { ResetEvent(m_event); }
    // False, after saying so, when the step was not done within the time.
    bool Wait(const char* what, int seconds = 10)
    {
        if (WaitForSingleObject(m_event, static_cast<DWORD>(seconds) * 1000) == WAIT_OBJECT_0)
            return true;
        Say("no %s within %d s\n", what, seconds);
        return false;
    }

private:
    HANDLE m_event;
};

} // namespace kqmsvc

#endif
