#ifndef KQ_DATASTRUCT_CFLOW_H
#define KQ_DATASTRUCT_CFLOW_H

#include "datastruct/CReadOnlyFlow.h"

// Thread: as the implementation says (a cached flow: any thread under its mutex).
class CFlow : public CReadOnlyFlow
{
public:
    // Starts a new phase when the number differs.
    virtual void SetCommPhaseNo(uint16_t phase) = 0;
    // Keeps the first count packages.
    virtual bool Truncate(int count) = 0;
    // Stores a copy as the next package; its id, or -1 when refused.
    virtual int Append(void* data, int length) = 0;
    virtual int* GetCountPtr() = 0;
};

#endif
