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
// number). Every change is written to the file before the operation returns
// (into the system's file cache: it outlives the process, not the machine).
// The file is never mapped: another process may cut it at any time (an
// operator emptying the flow files while a client runs), and a change that
// finds it cut below its header restarts the flow as for a corrupt header
// (phase 0, count 0, a line on standard output naming the file) before it
// is made.
// Thread: changed on the API object's reactor thread once opened, and by a
// login on the caller's (GetResumeCount); the count is read anywhere
// (atomic loads).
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
    // Stores nothing: counts the package; returns its number. A package
    // counted into a file found cut is not counted: it belongs to the count
    // that was cut off, and the flow restarts at 0.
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
    // A file found cut below its header restarts the flow the same way.
    int32_t GetResumeCount();

private:
    void Close();
    // The 6 header bytes of the current phase and count.
    void EncodeHeader(unsigned char* header);
    // Writes the header; under m_headerMutex.
    bool WriteHeaderLocked();
    // Under m_headerMutex, before a change: when the file now holds less than
    // a header, restarts the flow at phase 0 and count 0, writes that header
    // and prints one line naming the file; true when it did.
    bool RestartWhenCut();

    CFlowFile m_file;
    // Held from the check of the file through the change to the header
    // written, so that the header written last holds the latest values.
    CMutex m_headerMutex;
    // Unsigned 32-bit, as on the wire and in the file; the flow interface
    // passes it in an int of the same bits. Read on other threads through
    // atomic loads.
    uint32_t m_nCount;
    uint16_t m_nCommPhaseNo;
    std::string m_FileName;
};

#endif
