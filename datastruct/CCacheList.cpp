/*
 * First-in, first-out byte store over a singly linked chain of blocks. Append writes into the tail
 * block after its pending bytes, or chains a new block. GetData and PopFront read and consume from
 * the head block, which is freed once it empties and another block follows. The chain always has
 * at least one block, so head and tail are never null.
 */
#include "datastruct/CCacheList.h"

#include "datastruct/SecureWipe.h"

#include <cstring>

CCacheList::CCacheList(int blockSize)
    : m_pHead(nullptr), m_pTail(nullptr), m_nBlockSize(blockSize > 0 ? blockSize : 0), m_bWipeOnRelease(false)
{
    m_pHead = m_pTail = NewBlock();
}

CCacheList::~CCacheList()
{
    TBlock* block = m_pHead;
    while (block != nullptr) {
        TBlock* next = block->pNext;
        if (m_bWipeOnRelease)
            SecureWipe(block->pBuffer, static_cast<size_t>(block->nCapacity));
        delete[] block->pBuffer;
        delete block;
        block = next;
    }
}

CCacheList::TBlock* CCacheList::NewBlock()
{
    TBlock* block = new TBlock;
    block->nCapacity = m_nBlockSize;
    // A zero block size still gets a one-byte buffer, so pBuffer is never null; such a list
    // accepts only empty chunks.
    block->pBuffer = new char[m_nBlockSize > 0 ? m_nBlockSize : 1];
    block->nLength = 0;
    block->pRead = block->pBuffer;
    block->pNext = nullptr;
    return block;
}

void* CCacheList::Append(const void* data, int length)
{
    // A chunk is stored whole in one block: one that fits no block is refused.
    if (length < 0 || length > m_nBlockSize)
        return nullptr;

    TBlock* block = m_pTail;
    char* pendingEnd = block->pRead + block->nLength;
    char* target;
    // Room is counted from the end of the pending bytes, so space freed at the front by PopFront
    // is reused only once the block is empty.
    if (length <= block->pBuffer + block->nCapacity - pendingEnd) {
        target = pendingEnd;
    } else if (block->nLength == 0) {
        block->pRead = block->pBuffer;
        target = block->pBuffer;
    } else {
        block = NewBlock();
        m_pTail->pNext = block;
        m_pTail = block;
        target = block->pBuffer;
    }
    if (length > 0)
        memcpy(target, data, static_cast<size_t>(length));
    // A zero-length chunk still returns an address and leaves the length unchanged.
    block->nLength += length;
    return target;
}

void* CCacheList::GetData(int* length)
{
    if (m_pHead->nLength == 0)
        return nullptr;
    // On entry *length is the most the caller wants.
    if (*length > m_pHead->nLength)
        *length = m_pHead->nLength;
    return m_pHead->pRead;
}

int CCacheList::PopFront(int length)
{
    if (length < 0)
        length = 0;
    if (length > m_pHead->nLength)
        length = m_pHead->nLength;
    if (m_bWipeOnRelease)
        SecureWipe(m_pHead->pRead, static_cast<size_t>(length));
    m_pHead->pRead += length;
    m_pHead->nLength -= length;
    // The last block stays even when empty, so Append always has a tail.
    if (m_pHead->nLength == 0 && m_pHead->pNext != nullptr) {
        TBlock* old = m_pHead;
        m_pHead = old->pNext;
        delete[] old->pBuffer;
        delete old;
    }
    return length;
}

void CCacheList::Clear()
{
    // PopFront(0) on an empty head that has a successor frees that head, so this walks the chain
    // down to one empty block.
    while (m_pHead->nLength > 0 || m_pHead->pNext != nullptr)
        PopFront(m_pHead->nLength);
}

bool CCacheList::IsEmpty() const
{
    return m_pHead->nLength == 0;
}

const char* CCacheList::GetBlockStorage(int index, int* capacity) const
{
    const TBlock* block = m_pHead;
    for (int i = 0; block != nullptr && i < index; i++)
        block = block->pNext;
    // A negative index skips the loop and is refused here.
    if (block == nullptr || index < 0)
        return nullptr;
    *capacity = block->nCapacity;
    return block->pBuffer;
}

int CCacheList::GetBlockCount() const
{
    int count = 0;
    for (const TBlock* block = m_pHead; block != nullptr; block = block->pNext)
        count++;
    return count;
}
