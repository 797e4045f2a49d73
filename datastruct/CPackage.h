#ifndef KQ_DATASTRUCT_CPACKAGE_H
#define KQ_DATASTRUCT_CPACKAGE_H

class CPackageBuffer;

// A window (data start, data end) onto a shared buffer with a header reserve
// in front, so layers add and strip headers without copying.
class CPackage
{
public:
    CPackage();
    virtual ~CPackage();
    CPackage(const CPackage&) = delete;
    CPackage& operator=(const CPackage&) = delete;

    // Identifier by which a lower layer picks the upper one; base 0.
    virtual int GetActiveID() { return 0; }
    // Length of the first unit at the data start, -1 when incomplete,
    // below -1 when invalid; base: the data length.
    virtual int ValidPackage() { return Length(); }
    // Writes this layer's header in front of the data; base: nothing, 0.
    virtual int MakePackage() { return 0; }

    void AllocateMax(int maxLength, int reserve);
    char* Reset();
    void Truncate(int length);
    char* Pop(int n);
    char* Push(int n);
    void SetData(char* data, int length);
    void Attach(CPackage* other);
    void Detach();
    void Release();

    char* Address() const { return m_pHead; }
    char* GetEnd() const { return m_pTail; }
    int Length() const { return static_cast<int>(m_pTail - m_pHead); }
    CPackageBuffer* GetBuffer() const { return m_pBuffer; }
    int GetReserve() const { return m_nReserve; }
    // Bytes free behind the data end inside the buffer (0 without one).
    int GetTailRoom() const;
    // Bytes free in front of the data start inside the buffer.
    int GetHeadRoom() const;

protected:
    void DropBuffer();

    CPackageBuffer* m_pBuffer;
    char* m_pHead;
    char* m_pTail;
    int m_nRefCount;
    int m_nReserve;
};

#endif
