#ifndef KQ_PLATFORM_CDESIGNERROR_H
#define KQ_PLATFORM_CDESIGNERROR_H

#include "platform/CFrameworkError.h"

// Misuse or a broken invariant; thrown by value.
// Thread: immutable after construction.
class CDesignError : public CFrameworkError
{
public:
    CDesignError(const char* message, const char* file, int line);
};

#endif
