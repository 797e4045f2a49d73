#include "platform/FatalError.h"

#include <cstdio>
#include <cstdlib>

void EndProcessAfterFatal()
{
    fflush(stdout);
    fflush(stderr);
    // Other threads may still run: skip static destructors, atexit work and
    // the libraries' unload code.
    EndProcessNow(kFatalExitCode);
}

void ReportDesignErrorAt(const char* message, int line, const char* file)
{
    printf("DesignError:%s in line %d of file %s\n", message, line, file);
    EndProcessAfterFatal();
}

void ReportRuntimeErrorAt(const char* message, int line, const char* file)
{
    printf("RuntimeError:%s in line %d of file %s\n", message, line, file);
    EndProcessAfterFatal();
}
