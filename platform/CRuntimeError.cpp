/*
 * Passes message, file and line unchanged to CFrameworkError's constructor.
 */
#include "platform/CRuntimeError.h"

CRuntimeError::CRuntimeError(const char* message, const char* file, int line) : CFrameworkError(message, file, line)
{
}
