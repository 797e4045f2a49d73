#ifndef KQ_USERAPI_SE_CQUARNUSERFLOW_H
#define KQ_USERAPI_SE_CQUARNUSERFLOW_H

#include "platform/CFlowFile.h"
#include "platform/CMutex.h"
#include "platform/CTestHook.h"
#include "datastruct/CFlow.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// A local flow: keeps no packages, only how many of its topic were received
// and the topic's communication phase, in a 6-byte file header (phase as a
// big-endian 16-bit number, then the count as a big-endian unsigned 32-bit
// number). The count in memory is the truth while the object lives; the
// file follows it: a count is written by the next SaveCount (after each read
// of the connection), a new phase, a count set or reset at once, and
// WriteCount and the destructor write it whatever was counted.
// Every write, and InspectFile between writes, looks at the file first: what
// another process did to it (cut, written in place, deleted, replaced, given
// another name) is put right from the count in memory, with one line on
// standard output. A file with another name (a hard link) is never written:
// a file of its own takes its place. Where no file can be made, the count
// stays in memory until one can. The file is never mapped.
// Thread: counted and saved on the API object's reactor thread; a login
// asks on the caller's (GetResumeCount); the count is read anywhere (atomic
// loads); the file's looks and writes are under m_headerMutex, which
// nothing on a request's path takes (a login reads the count without it;
// only a count no front can resume from, reset at the login that meets it,
// takes it).
class CQuarnUserFlow : public CFlow
{
public:
    CQuarnUserFlow();
    // Writes the header from the count in memory (after a look at the
    // file, as every write).
    ~CQuarnUserFlow() override;

    int GetCount() override;
    uint16_t GetCommPhaseNo() override;
    // Not supported: fatal.
    int Get(int id, void* buffer, int length) override;
    // Another phase restarts the count at 0 (written at once); the same
    // phase changes nothing.
    void SetCommPhaseNo(uint16_t phase) override;
    // Sets the count (lower or higher); true when the header was written.
    bool Truncate(int count) override;
    // Stores nothing: counts the package in memory (SaveCount writes it);
    // returns its number.
    int Append(void* data, int length) override;
    int* GetCountPtr() override;

    // Writes the header when a package was counted since it was last
    // written (after a look at the file, as every write).
    void SaveCount();
    // Writes the header whatever was counted (after a look at the file).
    void WriteCount();
    // Looks at the file and reads its header: one found cut, emptied,
    // deleted, replaced or written over in place is written again from the
    // count in memory (a count not yet written is written too).
    void InspectFile();
    // Lets the file go: from now on the count is kept in memory only (a
    // benchmark compares the two).
    void KeepInMemoryOnly();

    enum TOpenResult
    {
        FLOW_OPENED,
        FLOW_NOT_OPENED,   // the file can be neither opened nor created
        FLOW_NOT_WRITABLE, // its header cannot be written
    };

    // Opens or creates "<flowPath><flowName>.con". keepContent: read the
    // header back; otherwise (or when the file holds no whole header) the
    // header is rewritten with phase 0 and count 0. The file must be a
    // regular file and is never reached through a symbolic link; one with
    // another name (a hard link) is read, then replaced by a file of its own
    // (said on standard output). What a replacement of the file left beside
    // it (its process ended before the rename) is removed, said in one line
    // each; so is one the system did not remove, with what it answered.
    // Failures are fatal, after one line on standard error naming the
    // file and the system's reason (as TryOpen answers it).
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
    // Read without m_headerMutex but in that rare case: a login never
    // waits on the file's look or write.
    int32_t GetResumeCount();

    // Test hooks (CTestHook), set while no other thread uses the flow. Run
    // under m_headerMutex right before the header is written to the file
    // (a test holds the reactor's write there):
    void SetBeforeHeaderWrite(std::function<void()> step) { m_BeforeHeaderWrite.Set(std::move(step)); }
    // Run under m_headerMutex right before a replacement of the file is
    // renamed over its path (on Windows the file is let go by then; a test
    // makes the rename or the open after it fail there):
    void SetBeforeReplacementRename(std::function<void()> step) { m_file.SetBeforeRename(std::move(step)); }

private:
    void Close();
    // The 6 header bytes of the current phase and count.
    void EncodeHeader(unsigned char* header);
    // How much KeepLocked does beyond a look at the file's place.
    enum TKeep
    {
        KEEP_SAVE,  // writes what was counted since the last write
        KEEP_LOOK,  // that, and reads the header: one changed is written again
        KEEP_WRITE, // writes the header whatever was counted
    };
    // Under m_headerMutex: looks at the file and puts right what another
    // process did to it (saying so); then writes the header as keep says,
    // or when the file needed it. True when the file holds the header now.
    bool KeepLocked(TKeep keep);
    // What KeepLocked does, by the file's state and its place.
    enum TAction
    {
        ACTION_CHECK,   // held: looks at its length (and header, as keep says)
        ACTION_BACK,    // the file blocked is in its place again: written
        ACTION_MAKE,    // deleted: the file is made again (TakePath)
        ACTION_TAKE,    // something else there, or let go: TakePath
        ACTION_REPLACE, // another name: ReplaceLinked
    };
    // What is left after it.
    enum TNext
    {
        NEXT_WRITE,   // the header is written
        NEXT_KEPT,    // nothing to write: the file holds the header
        NEXT_BLOCKED, // nothing can be written: tried again at the next look
    };
    // Under m_headerMutex: the path names no longer the open file (deleted:
    // nothing; otherwise something else), or the file was let go: opens or
    // makes the file now there (a file with another name is replaced by one
    // of its own that holds the header). A file away (blocked or let go) is
    // said to be written again, whatever deleted says.
    TNext TakePath(bool deleted);
    // Under m_headerMutex: the file held has another name (found says how
    // it was found): replaced by a file of its own holding the header. True
    // when it was.
    bool ReplaceLinked(const std::string& found);
    // Under m_headerMutex: the header the file holds differs from the one
    // last written (another process wrote it in place); says so.
    bool HeaderWrittenOver();
    // Removes what a replacement of the file left beside it when its
    // process ended before the rename; one line on standard output each.
    void RemoveLeftovers();
    // Writes the header; under m_headerMutex.
    bool WriteHeaderLocked();
    // One line on standard output: "CQuarnUserFlow: <file> <what>" and the
    // phase and count the file is written with.
    void Say(const std::string& what);

    CFlowFile m_file;
    // Held from the look at the file through the header written, so that
    // the header written last holds the latest values.
    CMutex m_headerMutex;
    // Unsigned 32-bit, as on the wire and in the file; the flow interface
    // passes it in an int of the same bits. Read on other threads through
    // atomic loads.
    uint32_t m_nCount;
    uint16_t m_nCommPhaseNo;
    // A package was counted since the header was last written (atomic).
    bool m_bUnsaved;
    // Where the file stands (under m_headerMutex).
    enum TFileState
    {
        // No file: none opened yet, or the count is kept in memory only.
        // Nothing is looked at or written.
        FILE_NONE,
        // The file is held at its path and written.
        FILE_WRITTEN,
        // Nothing is written (said once): the path names what no flow file
        // can be made in place of, or a file with another name could not be
        // replaced. The count is kept in memory, and every look tries again.
        // The file held before stays held (looked at), unwritten.
        FILE_BLOCKED,
        // As blocked, but nothing is held: a Windows replacement let the
        // file go and could not open its path again. Every look opens it.
        FILE_LET_GO,
    };
    TFileState m_nFileState;
    // The 6 bytes last written to the file or read from it.
    unsigned char m_LastHeader[6];
    std::string m_FileName;
    CTestHook m_BeforeHeaderWrite;
};

#endif
