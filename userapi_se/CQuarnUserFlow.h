#ifndef KQ_USERAPI_SE_CQUARNUSERFLOW_H
#define KQ_USERAPI_SE_CQUARNUSERFLOW_H

#include "platform/CFlowFile.h"
#include "platform/CMutex.h"
#include "datastruct/CFlow.h"

#include <cstdint>
#include <string>

// A local flow: keeps no packages, only how many of its topic were received
// and the topic's communication phase, in a 6-byte file header (phase as a
// big-endian 16-bit number, then the count as a big-endian unsigned 32-bit
// number). Every change is in the file before the operation returns: stored
// into the header mapped from the file where the platform allows it (no
// system call per package; the bytes are in the system's file cache at once,
// so they outlive the process, as a write would), otherwise written.
// Thread: changed on the API object's reactor thread once opened; the count is read anywhere (atomic loads).
class CQuarnUserFlow : public CFlow
{
public:
    CQuarnUserFlow();
    ~CQuarnUserFlow() override;

    int GetCount() override;
    uint16_t GetCommPhaseNo() override;
    // Not supported: fatal.
    int Get(int id, void* buffer, int length) override;
    // Another phase restarts the count at 0; the same phase changes nothing.
    void SetCommPhaseNo(uint16_t phase) override;
    // Sets the count (lower or higher); true when the header was written.
    bool Truncate(int count) override;
    // Stores nothing: counts the package; returns its number.
    int Append(void* data, int length) override;
    int* GetCountPtr() override;

    enum TOpenResult
    {
        FLOW_OPENED,
        FLOW_NOT_OPENED,   // the file can be neither opened nor created
        FLOW_NOT_WRITABLE, // its header cannot be written
    };

    // Opens or creates "<flowPath><flowName>.con". keepContent: read the
    // header back; otherwise (or when the file holds no whole header) the
    // header is rewritten with phase 0 and count 0. The file must be a
    // regular file and is never reached through a symbolic link. Failures
    // are fatal.
    void Open(const char* flowName, const char* flowPath, bool keepContent);
    // As Open, but a failure is answered, with the file's name and the
    // system's reason in *failure, and leaves the flow without a file.
    TOpenResult TryOpen(const char* flowName, const char* flowPath, bool keepContent, std::string* failure);
    // Writes the header; true when it was written whole.
    bool WriteHeader();
    // The count as a login asks a front to resume from it. The front reads
    // that number as signed, so a count above 2^31 - 1 cannot be asked for:
    // the header is then taken as corrupt, rewritten with phase 0 and count
    // 0 (a line on standard output tells which file), and the result is 0.
    int32_t GetResumeCount();

private:
    void Close();
    // The 6 header bytes of the current phase and count.
    void EncodeHeader(unsigned char* header);

    CFlowFile m_file;
    // The file's first bytes mapped (null: written with WriteAt); stores
    // into them under m_headerLock, as one header after the other.
    unsigned char* m_pHeader;
    CMutex m_headerLock;
    // Unsigned 32-bit, as on the wire and in the file; the flow interface
    // passes it in an int of the same bits. Read on other threads through
    // atomic loads.
    uint32_t m_nCount;
    uint16_t m_nCommPhaseNo;
    std::string m_FileName;
};

#endif
