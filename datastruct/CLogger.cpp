#include "datastruct/CLogger.h"

#include <cstdio>
#include <cstdlib>

void OutputIndented(CLogger* logger, int indent, int level, const char* format, ...)
{
    // Formatted into a stack buffer when it fits, otherwise into one sized
    // for the whole text, so a long dump is never cut short.
    char local[1024];
    char* text = local;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(local, sizeof(local), format, args);
    va_end(args);
    if (length >= static_cast<int>(sizeof(local))) {
        text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
        if (text != nullptr)
            vsnprintf(text, static_cast<size_t>(length) + 1, format, again);
        else
            text = local;
    } else if (length < 0) {
        local[0] = '\0';
    }
    va_end(again);
    logger->Output(level, "\n");
    for (int i = 0; i < indent; i++)
        logger->Output(level, "\t");
    logger->Output(level, "%s", text);
    if (text != local)
        free(text);
}
