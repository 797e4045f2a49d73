/*
 * Copies the message (null becomes empty) and frees it; the file text is only pointed to.
 */
#include "datastruct/CRuntimeError.h"

#include <cstdlib>
#include <cstring>

CRuntimeError::CRuntimeError(const char* message, const char* file, int line)
    : m_pMessage(strdup(message ? message : "")), m_pFile(file), m_nLine(line)
{
}

CRuntimeError::~CRuntimeError()
{
    free(m_pMessage);
}
