/*
 * Error value that owns a strdup copy of its message, freed in the destructor, and borrows its
 * file name.
 */
#include "datastruct/CDesignError.h"

#include <cstdlib>
#include <cstring>

// A null message is stored as empty.
CDesignError::CDesignError(const char* message, const char* file, int line)
    : m_pMessage(strdup(message ? message : "")), m_pFile(file), m_nLine(line)
{
}

CDesignError::~CDesignError()
{
    free(m_pMessage);
}
