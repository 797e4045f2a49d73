#ifndef KQ_DATASTRUCT_CLOGGER_H
#define KQ_DATASTRUCT_CLOGGER_H

#include <cstdarg>

// Abstract logger: printf-style output with a level.
// Thread: as the implementation says (the standard-output logger: any thread).
class CLogger
{
public:
    virtual void Output(int level, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
    virtual ~CLogger() {}
};

// Writes a line break, indent tabs, then the formatted text, each through
// the logger's Output with the given level.
void OutputIndented(CLogger* logger, int indent, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#endif
