#include "userapi_se/CQuarnUserFlow.h"

#include "platform/CMutexGuard.h"
#include "platform/FatalError.h"
#include "datastruct/PathUtil.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define KQ_SOURCE_FILE "..\\..\\source\\userapi_se\\QuarnWevoUserApiImplBase"

namespace {
const int kHeaderLength = 6;

uint16_t PhaseIn(const unsigned char* header)
{
    return static_cast<uint16_t>((header[0] << 8) | header[1]);
}

uint32_t CountIn(const unsigned char* header)
{
    return (uint32_t(header[2]) << 24) | (uint32_t(header[3]) << 16) | (uint32_t(header[4]) << 8) | uint32_t(header[5]);
}

// What a file held, for a line: "day number D, count C" from a whole header,
// otherwise its length.
std::string HeaderText(const unsigned char* header, long length)
{
    if (length == kHeaderLength)
        return "day number " + std::to_string(PhaseIn(header)) + ", count " + std::to_string(CountIn(header));
    return length < 0 ? std::string("what could not be read") : std::to_string(length) + " bytes";
}

// The refusal's own line, as the factory prints it for the flow files it
// opens, ahead of the fatal report.
void SayRefusal(const std::string& failure)
{
    fprintf(stderr, "%s\n", failure.c_str());
    fflush(stderr);
}
} // namespace

CQuarnUserFlow::CQuarnUserFlow() : m_nCount(0u), m_nCommPhaseNo(0), m_bUnsaved(false), m_nFileState(FILE_NONE)
{
    memset(m_LastHeader, 0, sizeof(m_LastHeader));
}

CQuarnUserFlow::~CQuarnUserFlow()
{
    {
        // Whatever the file holds now (another process may have written it
        // in place since the last look), it is left with the count in
        // memory.
        CMutexGuard guard(&m_headerMutex);
        KeepLocked(KEEP_WRITE);
    }
    Close();
}

void CQuarnUserFlow::Close()
{
    m_file.Close();
}

int CQuarnUserFlow::GetCount()
{
    return static_cast<int>(__atomic_load_n(&m_nCount, __ATOMIC_ACQUIRE));
}

uint16_t CQuarnUserFlow::GetCommPhaseNo()
{
    return __atomic_load_n(&m_nCommPhaseNo, __ATOMIC_ACQUIRE);
}

int CQuarnUserFlow::Get(int, void*, int)
{
    ReportRuntimeErrorAt("Can't use this function - CQuarnUserFlow::Get\n", 285, KQ_SOURCE_FILE);
}

void CQuarnUserFlow::SetCommPhaseNo(uint16_t phase)
{
    CMutexGuard guard(&m_headerMutex);
    if (phase == GetCommPhaseNo())
        return;
    __atomic_store_n(&m_nCommPhaseNo, phase, __ATOMIC_RELEASE);
    __atomic_store_n(&m_nCount, 0u, __ATOMIC_RELEASE);
    KeepLocked(KEEP_WRITE);
}

bool CQuarnUserFlow::Truncate(int count)
{
    CMutexGuard guard(&m_headerMutex);
    __atomic_store_n(&m_nCount, static_cast<uint32_t>(count), __ATOMIC_RELEASE);
    return KeepLocked(KEEP_WRITE);
}

int CQuarnUserFlow::Append(void*, int)
{
    // Counted as the front numbers its packages: unsigned, wrapping at 2^32.
    // An atomic step: a reset made meanwhile on a login's thread is never
    // overwritten with the count from before it.
    uint32_t id = __atomic_fetch_add(&m_nCount, 1u, __ATOMIC_ACQ_REL);
    __atomic_store_n(&m_bUnsaved, true, __ATOMIC_RELEASE);
    return static_cast<int>(id);
}

int* CQuarnUserFlow::GetCountPtr()
{
    // An int of the same bits: the flow interface's type for the count.
    return reinterpret_cast<int*>(&m_nCount);
}

void CQuarnUserFlow::SaveCount()
{
    if (!__atomic_load_n(&m_bUnsaved, __ATOMIC_ACQUIRE))
        return;
    CMutexGuard guard(&m_headerMutex);
    KeepLocked(KEEP_SAVE);
}

void CQuarnUserFlow::WriteCount()
{
    CMutexGuard guard(&m_headerMutex);
    KeepLocked(KEEP_WRITE);
}

void CQuarnUserFlow::InspectFile()
{
    CMutexGuard guard(&m_headerMutex);
    KeepLocked(KEEP_LOOK);
}

void CQuarnUserFlow::KeepInMemoryOnly()
{
    CMutexGuard guard(&m_headerMutex);
    Close();
    m_FileName.clear();
    m_nFileState = FILE_NONE;
}

int32_t CQuarnUserFlow::GetResumeCount()
{
    // A login asks under the request mutex: the count is read as it stands,
    // without the mutex the reactor holds across the file's look and write.
    uint32_t count = __atomic_load_n(&m_nCount, __ATOMIC_ACQUIRE);
    if (count <= static_cast<uint32_t>(INT32_MAX))
        return static_cast<int32_t>(count);
    // Rare: a count no front can resume from is reset, and written.
    CMutexGuard guard(&m_headerMutex);
    count = __atomic_load_n(&m_nCount, __ATOMIC_ACQUIRE);
    if (count <= static_cast<uint32_t>(INT32_MAX))
        return static_cast<int32_t>(count);
    printf("CQuarnUserFlow: count %u of %s cannot be resumed from, the flow restarts at 0\n", count,
           m_FileName.c_str());
    fflush(stdout);
    __atomic_store_n(&m_nCommPhaseNo, static_cast<uint16_t>(0), __ATOMIC_RELEASE);
    __atomic_store_n(&m_nCount, 0u, __ATOMIC_RELEASE);
    KeepLocked(KEEP_WRITE);
    return 0;
}

bool CQuarnUserFlow::KeepLocked(TKeep keep)
{
    // What is done, by the file's state and what its path names now. A file
    // let go is not looked at (nothing is held): whatever its place, its
    // path is opened again.
    static const TAction kActions[3][4] = {
        //                 PLACE_HELD     PLACE_EMPTY  PLACE_TAKEN  PLACE_LINKED
        /* FILE_WRITTEN */ {ACTION_CHECK, ACTION_MAKE, ACTION_TAKE, ACTION_REPLACE},
        /* FILE_BLOCKED */ {ACTION_BACK, ACTION_MAKE, ACTION_TAKE, ACTION_REPLACE},
        /* FILE_LET_GO */ {ACTION_TAKE, ACTION_TAKE, ACTION_TAKE, ACTION_TAKE},
    };
    // Cleared first: a package counted from here on is written by this
    // write or by the next.
    const bool asked = __atomic_exchange_n(&m_bUnsaved, false, __ATOMIC_ACQ_REL) || keep == KEEP_WRITE;
    if (m_nFileState == FILE_NONE)
        return false;
    int64_t size = -1;
    const CFlowFile::TPlace place = m_nFileState == FILE_LET_GO ? CFlowFile::PLACE_EMPTY : m_file.Look(&size);
    const TAction action = kActions[m_nFileState - FILE_WRITTEN][place];
    TNext next = asked ? NEXT_WRITE : NEXT_KEPT;
    switch (action) {
    case ACTION_CHECK:
        if (size >= 0 && size < kHeaderLength) {
            // Written whole again below (a write past the end lengthens a file).
            Say("was cut to " + std::to_string(size) + " bytes: written again from the count in memory");
            next = NEXT_WRITE;
        } else if (keep == KEEP_LOOK && HeaderWrittenOver()) {
            next = NEXT_WRITE;
        }
        break;
    case ACTION_BACK:
        Say("is in its place again: written from the count in memory");
        m_nFileState = FILE_WRITTEN;
        next = NEXT_WRITE;
        break;
    case ACTION_MAKE:
    case ACTION_TAKE:
        next = TakePath(action == ACTION_MAKE);
        break;
    case ACTION_REPLACE:
        // Never written again: a file of its own takes its place.
        next = ReplaceLinked("got another link (a hard link)") ? NEXT_KEPT : NEXT_BLOCKED;
        break;
    }
    if (next == NEXT_KEPT)
        return true;
    if (next == NEXT_WRITE && WriteHeaderLocked())
        return true;
    // Tried again at the next look.
    __atomic_store_n(&m_bUnsaved, true, __ATOMIC_RELEASE);
    return false;
}

bool CQuarnUserFlow::HeaderWrittenOver()
{
    unsigned char found[kHeaderLength];
    int error = 0;
    // A read that fails or falls short (cut meanwhile) is left to the next
    // look.
    if (m_file.ReadAt(found, sizeof(found), 0, &error) != kHeaderLength)
        return false;
    if (memcmp(found, m_LastHeader, sizeof(found)) == 0) {
        // What this object wrote last; the count in memory is written too
        // should it differ.
        unsigned char header[kHeaderLength];
        EncodeHeader(header);
        return memcmp(found, header, sizeof(found)) != 0;
    }
    Say("was written over in place (it held " + HeaderText(found, kHeaderLength) +
        "): written again from the count in memory");
    return true;
}

CQuarnUserFlow::TNext CQuarnUserFlow::TakePath(bool deleted)
{
    const bool away = m_nFileState == FILE_BLOCKED || m_nFileState == FILE_LET_GO;
    int error = 0;
    CFlowFile::TOpenResult opened = m_file.Open(m_FileName.c_str(), &error);
    if (opened == CFlowFile::OPEN_OK) {
        if (away)
            Say("can be written again: made again from the count in memory");
        else if (deleted)
            Say("was deleted: made again from the count in memory");
        else
            Say("was replaced by another file: written over from the count in memory");
        m_nFileState = FILE_WRITTEN;
        return NEXT_WRITE;
    }
    if (opened == CFlowFile::OPEN_LINKED) {
        // Held now, never written: a file of its own takes its place.
        return ReplaceLinked("was replaced by a file with another name (a hard link)") ? NEXT_KEPT : NEXT_BLOCKED;
    }
    // The file open until now (if any) stays open, written no more.
    if (!away) {
        std::string reason = opened == CFlowFile::OPEN_NOT_REGULAR ? "not a regular file" : strerror(error);
        if (deleted)
            Say("was deleted and cannot be made again (" + reason + "): the count is kept in memory until it can");
        else
            Say("was replaced by what cannot be a flow file (" + reason +
                "): the count is kept in memory until the file can be made again");
    }
    if (m_nFileState != FILE_LET_GO)
        m_nFileState = FILE_BLOCKED;
    return NEXT_BLOCKED;
}

bool CQuarnUserFlow::ReplaceLinked(const std::string& found)
{
    unsigned char header[kHeaderLength];
    EncodeHeader(header);
    int error = 0;
    const bool away = m_nFileState == FILE_BLOCKED || m_nFileState == FILE_LET_GO;
    if (m_file.Replace(header, sizeof(header), &error)) {
        memcpy(m_LastHeader, header, sizeof(header));
        if (away)
            Say("can be written again: replaced by a file of its own from the count in memory");
        else
            Say(found + ": replaced by a file of its own, written from the count in memory");
        m_nFileState = FILE_WRITTEN;
        return true;
    }
    if (!away)
        Say(found + " and cannot be replaced (" + strerror(error) + "): the count is kept in memory until it can");
    // Windows lets the file go for the rename: when it could not be opened
    // again, nothing is held.
    m_nFileState = m_file.IsOpen() ? FILE_BLOCKED : FILE_LET_GO;
    return false;
}

void CQuarnUserFlow::RemoveLeftovers()
{
    std::vector<std::string> removed;
    std::vector<CFlowFile::TKeptLeftover> kept;
    m_file.RemoveLeftovers(&removed, &kept);
    for (const std::string& leftover : removed)
        printf("CQuarnUserFlow: %s, left by a replacement of %s that did not finish, was removed\n", leftover.c_str(),
               m_FileName.c_str());
    // What was seen, with the system's reason where it gave one.
    for (const CFlowFile::TKeptLeftover& leftover : kept) {
        std::string seen;
        if (leftover.state == CFlowFile::LEFTOVER_NOT_REMOVED)
            seen = std::string("could not be removed (") + strerror(leftover.error) + ")";
        else if (leftover.error == 0)
            seen = "is still there after its removal";
        else
            seen = std::string("was removed, but a look at it afterwards failed (") + strerror(leftover.error) + ")";
        printf("CQuarnUserFlow: %s, left by a replacement of %s that did not finish, %s\n", leftover.path.c_str(),
               m_FileName.c_str(), seen.c_str());
    }
    fflush(stdout);
}

void CQuarnUserFlow::Say(const std::string& what)
{
    printf("CQuarnUserFlow: %s %s (day number %u, count %u)\n", m_FileName.c_str(), what.c_str(),
           static_cast<unsigned>(GetCommPhaseNo()), __atomic_load_n(&m_nCount, __ATOMIC_ACQUIRE));
    fflush(stdout);
}

bool CQuarnUserFlow::WriteHeader()
{
    CMutexGuard guard(&m_headerMutex);
    return WriteHeaderLocked();
}

bool CQuarnUserFlow::WriteHeaderLocked()
{
    if (!m_file.IsOpen())
        return false;
    // The values read under the lock: the header written last holds the
    // latest of them.
    unsigned char header[kHeaderLength];
    EncodeHeader(header);
    m_BeforeHeaderWrite.Run();
    int error = 0;
    long written = m_file.WriteAt(header, sizeof(header), 0, &error);
    if (written < 0)
        errno = error;
    if (written != kHeaderLength)
        return false;
    memcpy(m_LastHeader, header, sizeof(header));
    return true;
}

void CQuarnUserFlow::EncodeHeader(unsigned char* header)
{
    uint16_t phase = GetCommPhaseNo();
    uint32_t count = __atomic_load_n(&m_nCount, __ATOMIC_ACQUIRE);
    header[0] = static_cast<unsigned char>(phase >> 8);
    header[1] = static_cast<unsigned char>(phase);
    header[2] = static_cast<unsigned char>(count >> 24);
    header[3] = static_cast<unsigned char>(count >> 16);
    header[4] = static_cast<unsigned char>(count >> 8);
    header[5] = static_cast<unsigned char>(count);
}

void CQuarnUserFlow::Open(const char* flowName, const char* flowPath, bool keepContent)
{
    std::string failure;
    switch (TryOpen(flowName, flowPath, keepContent, &failure)) {
    case FLOW_NOT_OPENED:
        SayRefusal(failure);
        ReportRuntimeErrorAt("can not open CFlow file", 332, KQ_SOURCE_FILE);
    case FLOW_NOT_WRITABLE:
        SayRefusal(failure);
        ReportRuntimeErrorAt("can not init CFlow file", 349, KQ_SOURCE_FILE);
    case FLOW_OPENED:
        break;
    }
}

CQuarnUserFlow::TOpenResult CQuarnUserFlow::TryOpen(const char* flowName, const char* flowPath, bool keepContent,
                                                    std::string* failure)
{
    __atomic_store_n(&m_nCount, 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&m_bUnsaved, false, __ATOMIC_RELEASE);
    m_nFileState = FILE_NONE;
    Close();

    std::string name = std::string(flowPath) + flowName + ".con";
    char normalized[kMaxNormalizedPathBytes + 1];
    if (!NormalizePathSeparators(normalized, name.c_str())) {
        *failure = "can not open CFlow file " + name + ": " + strerror(ENAMETOOLONG);
        return FLOW_NOT_OPENED;
    }

    int error = 0;
    bool linked = false;
    switch (m_file.Open(normalized, &error)) {
    case CFlowFile::OPEN_FAILED:
        *failure = std::string("can not open CFlow file ") + normalized + ": " + CFlowFile::ErrorText(error);
        return FLOW_NOT_OPENED;
    case CFlowFile::OPEN_NOT_REGULAR:
        *failure = std::string("can not open CFlow file ") + normalized + ": not a regular file";
        return FLOW_NOT_OPENED;
    case CFlowFile::OPEN_LINKED:
        // Another name of the file (a hard link, perhaps outside the flow
        // folder): read, then replaced below, never written.
        linked = true;
        break;
    case CFlowFile::OPEN_OK:
        break;
    }
    m_FileName = normalized;
    RemoveLeftovers();

    bool kept = false;
    // The header the file holds (read for a file with another name too:
    // its replacement's line says what it held).
    unsigned char held[kHeaderLength];
    long got = 0;
    if (keepContent || linked)
        got = m_file.ReadAt(held, sizeof(held), 0, &error);
    if (keepContent) {
        if (got == kHeaderLength) {
            memcpy(m_LastHeader, held, sizeof(held));
            __atomic_store_n(&m_nCommPhaseNo, PhaseIn(held), __ATOMIC_RELEASE);
            __atomic_store_n(&m_nCount, CountIn(held), __ATOMIC_RELEASE);
            kept = true;
        } else {
            // A header cut short carries no usable phase either.
            __atomic_store_n(&m_nCommPhaseNo, 0, __ATOMIC_RELEASE);
        }
    }
    if (linked) {
        CMutexGuard guard(&m_headerMutex);
        unsigned char header[kHeaderLength];
        EncodeHeader(header);
        if (!m_file.Replace(header, sizeof(header), &error)) {
            Close();
            *failure = std::string("can not open CFlow file ") + normalized +
                       ": a file with more than one link that cannot be replaced (" + strerror(error) + ")";
            return FLOW_NOT_OPENED;
        }
        memcpy(m_LastHeader, header, sizeof(header));
        if (kept)
            Say("had another name (a hard link): replaced by a file of its own, written from the count it held");
        else
            Say("had another name (a hard link) and held " + HeaderText(held, got) +
                ": replaced by a file of its own, restarted at 0");
        m_nFileState = FILE_WRITTEN;
        return FLOW_OPENED;
    }
    if (kept) {
        m_nFileState = FILE_WRITTEN;
        return FLOW_OPENED;
    }
    errno = 0;
    if (!WriteHeader()) {
        int error = errno;
        Close();
        *failure = std::string("can not init CFlow file ") + normalized + ": " +
                   (error != 0 ? strerror(error) : "short write");
        return FLOW_NOT_WRITABLE;
    }
    m_nFileState = FILE_WRITTEN;
    return FLOW_OPENED;
}
