#ifndef KQ_PLATFORM_CRUNTIMEERROR_H
#define KQ_PLATFORM_CRUNTIMEERROR_H

#include "platform/CFrameworkError.h"

// A failure of the environment; thrown by value.
// Thread: immutable after construction.
class CRuntimeError : public CFrameworkError
{
public:
    CRuntimeError(const char* message, const char* file, int line);
};

#endif
