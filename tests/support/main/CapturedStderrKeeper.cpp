#include "support/main/CapturedStderrKeeper.h"

#ifdef _WIN32

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <io.h>

namespace {

// The standard error the process started with (a handle of its own, not
// inherited), and the name of the file it is, if it is one.
HANDLE g_startStderr = INVALID_HANDLE_VALUE;
char g_startStderrName[MAX_PATH + 1];
volatile LONG g_kept = 0;

// The name of the file the handle is, or empty.
void FileName(HANDLE handle, char* name, DWORD size)
{
    name[0] = '\0';
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || GetFileType(handle) != FILE_TYPE_DISK)
        return;
    const DWORD length = GetFinalPathNameByHandleA(handle, name, size, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= size)
        name[0] = '\0';
}

void WriteAll(HANDLE to, const char* data, DWORD size)
{
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(to, data, size, &written, nullptr) || written == 0)
            return;
        data += written;
        size -= written;
    }
}

// Standard error sent to a file other than the one the process started
// with: that file is copied to the standard error the process started with.
void KeepCapturedStderr()
{
    if (InterlockedExchange(&g_kept, 1) != 0 || g_startStderr == INVALID_HANDLE_VALUE)
        return;
    fflush(stderr);
    char name[MAX_PATH + 1];
    FileName(reinterpret_cast<HANDLE>(_get_osfhandle(2)), name, sizeof(name));
    if (name[0] == '\0' || strcmp(name, g_startStderrName) == 0)
        return;
    const HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    char line[MAX_PATH + 128];
    snprintf(line, sizeof(line),
             "\n[ KEPT     ] standard error, sent to %s (a death test's capture), as the process ends abnormally:\n",
             name);
    WriteAll(g_startStderr, line, static_cast<DWORD>(strlen(line)));
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        WriteAll(g_startStderr, buffer, got);
    const char end[] = "\n[ KEPT     ] (end of the kept standard error)\n";
    WriteAll(g_startStderr, end, sizeof(end) - 1);
    CloseHandle(file);
    // Emptied: what it held is on standard error now. (The Windows test
    // stage keeps the files that death tests leave behind with something
    // in them.)
    _chsize(2, 0);
}

void OnAbort(int)
{
    // (abort ends the process once this returns.)
    KeepCapturedStderr();
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS*)
{
    KeepCapturedStderr();
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

namespace kqtest {

void KeepCapturedStderrAtAbnormalEnd()
{
    const HANDLE start = reinterpret_cast<HANDLE>(_get_osfhandle(2));
    if (start == INVALID_HANDLE_VALUE || !DuplicateHandle(GetCurrentProcess(), start, GetCurrentProcess(),
                                                          &g_startStderr, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        g_startStderr = INVALID_HANDLE_VALUE;
        return;
    }
    FileName(g_startStderr, g_startStderrName, sizeof(g_startStderrName));
    signal(SIGABRT, OnAbort);
    SetUnhandledExceptionFilter(OnUnhandledException);
}

} // namespace kqtest

#else

namespace kqtest {

void KeepCapturedStderrAtAbnormalEnd()
{
}

} // namespace kqtest

#endif
