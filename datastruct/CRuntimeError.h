#ifndef KQ_DATASTRUCT_CRUNTIMEERROR_H
#define KQ_DATASTRUCT_CRUNTIMEERROR_H

#include "datastruct/CFrameworkError.h"

// A failure of the environment; thrown by pointer.
class CRuntimeError : public CFrameworkError
{
public:
    CRuntimeError(const char* message, const char* file, int line);
};

#endif
