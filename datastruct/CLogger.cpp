#include "datastruct/CLogger.h"

#include <cstdio>

void OutputIndented(CLogger* logger, int indent, int level, const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    logger->Output(level, "\n");
    for (int i = 0; i < indent; i++)
        logger->Output(level, "\t");
    logger->Output(level, "%s", text);
}
