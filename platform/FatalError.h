#ifndef KQ_PLATFORM_FATALERROR_H
#define KQ_PLATFORM_FATALERROR_H

// The fatal-error report: prints "DesignError:%s in line %d of file %s\n" or
// "RuntimeError:%s in line %d of file %s\n" to standard output, flushes it
// and ends the process with kFatalExitCode. Never returns.

const int kFatalExitCode = 1;

[[noreturn]] void ReportDesignErrorAt(const char* message, int line, const char* file);
[[noreturn]] void ReportRuntimeErrorAt(const char* message, int line, const char* file);
// Ends the process after a fatal report (flushes standard output first).
[[noreturn]] void EndProcessAfterFatal();
// Ends the process at once with the code, whatever its other threads are
// doing: no static destructors, no atexit work, no library's unload code
// (_exit on POSIX, TerminateProcess on Windows).
[[noreturn]] void EndProcessNow(int code);

// The file text of a report names the source as the build knows it:
// "..\..\source\<folder>\<file>". Each source defines KQ_SOURCE_FILE
// before using the two macros below.
#define REPORT_DESIGN_ERROR(msg) ReportDesignErrorAt((msg), __LINE__, KQ_SOURCE_FILE)
#define REPORT_RUNTIME_ERROR(msg) ReportRuntimeErrorAt((msg), __LINE__, KQ_SOURCE_FILE)

#endif
