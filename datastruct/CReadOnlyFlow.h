#ifndef KQ_DATASTRUCT_CREADONLYFLOW_H
#define KQ_DATASTRUCT_CREADONLYFLOW_H

#include <cstdint>

// A numbered sequence of packages within one communication phase.
// Thread: as the implementation says (a cached flow: any thread under its mutex).
class CReadOnlyFlow
{
public:
    virtual ~CReadOnlyFlow() {}
    // Packages appended in this phase (= the next id).
    virtual int GetCount() = 0;
    virtual uint16_t GetCommPhaseNo() = 0;
    // Copies package id into the buffer; its length, or -1.
    virtual int Get(int id, void* buffer, int length) = 0;
};

#endif
