/*
 * Stores a copy of the message, with a null message kept as empty text.
 */
#include "platform/CFrameworkError.h"

CFrameworkError::CFrameworkError(const char* message, const char* file, int line)
    : m_message(message ? message : ""), m_pFile(file), m_nLine(line)
{
}

CFrameworkError::~CFrameworkError()
{
}
