/*
 * Passes message, file and line to CFrameworkError unchanged; nothing more is stored.
 */
#include "platform/CDesignError.h"

CDesignError::CDesignError(const char* message, const char* file, int line) : CFrameworkError(message, file, line)
{
}
