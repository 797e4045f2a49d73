/*
 * Run-time type check: CheckType throws unless the virtual IsA accepts the name.
 */
#include "datastruct/CBaseObject.h"
#include "platform/CDesignError.h"

#include <cstring>

// Exact match on this class name only; typeName must not be null.
int CBaseObject::IsA(const char* typeName) const
{
    return strcmp(typeName, "CBaseObject") == 0;
}

void CBaseObject::CheckType(const char* typeName, const char* file, int line) const
{
    if (IsA(typeName))
        return;
    throw CDesignError("Invalid Object", file, line);
}
