#ifndef KQ_DATASTRUCT_CCACHEDFLOW_H
#define KQ_DATASTRUCT_CCACHEDFLOW_H

#include "datastruct/CFlow.h"
#include "datastruct/CCacheList.h"
#include "event/CMutex.h"

class CEventDispatcher;

// In-memory flow: packages in a cache list, a two-level index by id,
// optionally backed by an owned underlying flow.
class CCachedFlow : public CFlow
{
public:
    CCachedFlow(bool writeThrough, int maxObjects, int blockSize);
    ~CCachedFlow() override;

    int GetCount() override;
    uint16_t GetCommPhaseNo() override;
    int Get(int id, void* buffer, int length) override;
    void SetCommPhaseNo(uint16_t phase) override;
    bool Truncate(int count) override;
    int Append(void* data, int length) override;
    int* GetCountPtr() override;
    virtual int AttachUnderFlow(CFlow* flow);
    virtual int AttachUnderFlowUnlocked(CFlow* flow);
    virtual int AppendUnlocked(void* data, int length);

    bool PopFront();
    bool PopFrontUnlocked();
    // The reactor that publishes this flow; woken on every append.
    void SetReactor(CEventDispatcher* reactor) { m_pReactor = reactor; }
    CEventDispatcher* GetReactor() const { return m_pReactor; }

    static const int kIndexBlocks = 4096;
    static const int kIndexBlockEntries = 65536;

protected:
    void Clear();

    struct TIndexEntry
    {
        char* pData;
        int nLength;
    };

    CEventDispatcher* m_pReactor;
    CMutex m_lock;
    bool m_bWriteThrough;
    CFlow* m_pUnderFlow;
    int m_nFirstID;
    int m_nMaxObjects;
    int m_nBlockSize;
    CCacheList m_cacheList;
    int m_nCount;
    TIndexEntry* m_pIndex[kIndexBlocks];
    uint16_t m_nCommPhaseNo;
};

#endif
