#include "platform/CFrameworkError.h"

#include <cstdlib>
#include <cstring>

CFrameworkError::CFrameworkError(const char* message, const char* file, int line)
    : m_pMessage(strdup(message ? message : "")), m_pFile(file), m_nLine(line)
{
}

CFrameworkError::~CFrameworkError()
{
    free(m_pMessage);
}
