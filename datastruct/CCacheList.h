#ifndef KQ_DATASTRUCT_CCACHELIST_H
#define KQ_DATASTRUCT_CCACHELIST_H

// First-in, first-out byte store made of a chain of fixed-size blocks.
// An appended chunk is stored whole in one block and never moves.
// Thread: one thread at a time; its owner (a cached flow) guards it with its own mutex.
class CCacheList
{
public:
    explicit CCacheList(int blockSize);
    virtual ~CCacheList();
    CCacheList(const CCacheList&) = delete;
    CCacheList& operator=(const CCacheList&) = delete;

    // Stores a copy of the chunk and returns its address in the list; null
    // for a chunk longer than the block size or a negative length.
    void* Append(const void* data, int length);
    // The head block's pending bytes (length lowered to what it holds); null
    // when there are none.
    void* GetData(int* length);
    int PopFront(int length);
    void Clear();
    bool IsEmpty() const;
    // When set, bytes are wiped as they are popped, and blocks before they
    // are freed: for a list that holds secrets.
    void SetWipeOnRelease(bool wipe) { m_bWipeOnRelease = wipe; }
    bool IsWipeOnRelease() const { return m_bWipeOnRelease; }
    int GetBlockCount() const;
    // The whole storage of the block at index (pending bytes or not), with
    // its capacity; null past the last block. For checks of what a released
    // chunk left behind.
    const char* GetBlockStorage(int index, int* capacity) const;

private:
    struct TBlock
    {
        int nCapacity;
        char* pBuffer;
        int nLength;
        char* pRead;
        TBlock* pNext;
    };
    TBlock* NewBlock();

    // The chain of blocks, owned by the list and freed by it block by block
    // (a chain of owning pointers would free a long list recursively).
    TBlock* m_pHead;
    TBlock* m_pTail; // borrowed: the last block of the chain
    int m_nBlockSize;
    bool m_bWipeOnRelease;
};

#endif
