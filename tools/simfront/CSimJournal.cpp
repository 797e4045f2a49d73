#include "tools/simfront/CSimJournal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#ifndef _WIN32
#include <sys/file.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace {
const char kTag[8] = {'K', 'Q', 'S', 'I', 'M', 'J', '1', '\n'};
const size_t kHeaderSize = sizeof(kTag) + 8;
// No package of the front comes near this; a longer record is damage.
const uint32_t kMaxRecord = 64 * 1024;

std::string Reason(int error)
{
    return strerror(error);
}

std::string Header(const std::string& tradingDay)
{
    std::string header(kTag, sizeof(kTag));
    header += tradingDay.substr(0, 8);
    header.resize(kHeaderSize, '\0');
    return header;
}

// The trading day a header names, fit for a file name.
std::string DayOf(const std::string& bytes)
{
    std::string day = bytes.substr(sizeof(kTag), 8);
    for (char c : day)
        if (c < '0' || c > '9')
            return "unknown-day";
    return day;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Takes the advisory lock of a journal without waiting; false (errno set)
// when another holder has it.
bool Lock(int fd)
{
#ifdef _WIN32
    (void)fd;
    return true;
#else
    while (flock(fd, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR)
            return false;
    return true;
#endif
}

// The records after the header: whole ones go to *entries; the parse stops
// at the end, at a record cut short by the end of the file, or at damage.
struct TParse
{
    enum EState
    {
        WHOLE,
        CUT,
        DAMAGED
    } state = WHOLE;
    size_t offset = 0; // where the parse stopped
    std::string damage;
    bool userless = false;
    // CUT: the whole records dropped with the cut, of returns that go
    // together (written in one Append) and that the file holds only in
    // part.
    size_t cutWhole = 0;
};

TParse Parse(const std::string& bytes, std::vector<TSimJournalEntry>* entries)
{
    TParse parse;
    size_t pos = kHeaderSize;
    // Where the returns written together with the record at pos begin, and
    // how many entries precede them: a cut drops them all.
    size_t groupOffset = pos;
    size_t groupEntries = entries->size();
    auto cut = [&] {
        parse.state = TParse::CUT;
        parse.offset = groupOffset;
        parse.cutWhole = entries->size() - groupEntries;
        entries->resize(groupEntries);
        return parse;
    };
    while (pos < bytes.size()) {
        parse.offset = pos;
        const size_t left = bytes.size() - pos;
        if (left < 4)
            return cut();
        const uint32_t size = CTestFrontCodec::GetU32(bytes.data() + pos);
        if (size == 0 || size > kMaxRecord) {
            parse.state = TParse::DAMAGED;
            parse.damage = "a length of " + std::to_string(size) + " bytes";
            return parse;
        }
        if (left - 4 < size)
            return cut();
        TSimJournalEntry entry;
        if (!CTestFrontCodec::DecodeWevo(bytes.substr(pos + 4, size), &entry.package)) {
            parse.state = TParse::DAMAGED;
            parse.damage = std::to_string(size) + " bytes that are no return";
            return parse;
        }
        std::vector<TTestField>& fields = entry.package.fields;
        bool followed = false;
        if (!fields.empty() && fields.back().fid == CSimJournal::kUserFid) {
            entry.user = fields.back().data;
            entry.named = true;
            fields.pop_back();
            followed = !fields.empty() && fields.back().fid == CSimJournal::kFollowedFid;
            if (followed)
                fields.pop_back();
        }
        parse.userless = parse.userless || !entry.named;
        entries->push_back(std::move(entry));
        pos += 4 + size;
        if (!followed) {
            groupOffset = pos;
            groupEntries = entries->size();
        }
    }
    parse.offset = pos;
    // The file ends before a return that the last one goes with.
    if (groupEntries < entries->size())
        return cut();
    return parse;
}
} // namespace

CSimJournal::~CSimJournal()
{
    Close();
}

void CSimJournal::Close()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    CloseLocked();
}

void CSimJournal::CloseLocked()
{
    if (m_fd >= 0)
        close(m_fd); // and the lock with it
    m_fd = -1;
}

std::string CSimJournal::GetProblem() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_problem;
}

std::vector<std::string> CSimJournal::GetNotices() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_notices;
}

size_t CSimJournal::GetCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_count;
}

bool CSimJournal::Refuse(const std::string& problem)
{
    m_problem = problem;
    CloseLocked();
    return false;
}

bool CSimJournal::WriteAll(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(m_fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool CSimJournal::StartNew(const std::string& tradingDay)
{
    if (!WriteAll(Header(tradingDay)))
        return Refuse("cannot write the journal " + m_path + ": " + Reason(errno));
    return true;
}

bool CSimJournal::MoveAside(const std::string& bytes, const std::string& tradingDay)
{
    std::vector<TSimJournalEntry> held;
    const TParse parse = Parse(bytes, &held);
    const std::string day = DayOf(bytes);
    std::string aside = m_path + "." + day;
    for (int n = 1; Exists(aside); ++n)
        aside = m_path + "." + day + "." + std::to_string(n);
#ifdef _WIN32
    // An open file is not renamed there.
    CloseLocked();
#endif
    if (rename(m_path.c_str(), aside.c_str()) != 0)
        return Refuse("cannot move the journal " + m_path + " of trading day " + day + " aside to " + aside + ": " +
                      Reason(errno) + "; it is left as it is");
    const int old = m_fd;
    m_fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_BINARY | O_CLOEXEC, 0644);
    const int openError = errno;
    if (old >= 0)
        close(old);
    if (m_fd < 0)
        return Refuse("cannot create the journal " + m_path + " (the one of trading day " + day + " was moved to " +
                      aside + "): " + Reason(openError));
    if (!Lock(m_fd))
        return Refuse("the journal " + m_path + " is in use by another front: " + Reason(errno));
    std::string held_text = std::to_string(held.size()) + " return(s)";
    if (parse.state != TParse::WHOLE)
        held_text += " before offset " + std::to_string(parse.offset);
    m_notices.push_back("the journal " + m_path + " held trading day " + day + " with " + held_text + ": moved to " +
                        aside + "; trading day " + tradingDay + " starts a new journal");
    return StartNew(tradingDay);
}

bool CSimJournal::Open(const std::string& path, const std::string& tradingDay, std::vector<TSimJournalEntry>* entries)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    CloseLocked();
    entries->clear();
    m_path = path;
    m_problem.clear();
    m_notices.clear();
    m_failed = false;
    m_count = 0;

    m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_BINARY | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return Refuse("cannot open the journal " + path + ": " + Reason(errno));
    if (!Lock(m_fd)) {
        const int error = errno;
        return Refuse("the journal " + path + " is in use by another front" +
                      (error == EWOULDBLOCK ? std::string() : ": " + Reason(error)) +
                      "; give each front a journal of its own");
    }
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        return Refuse("cannot read the journal " + path + ": " + Reason(errno));
    if (!S_ISREG(st.st_mode))
        return Refuse("the journal " + path + " is not a file: it is left as it is");
    // The whole file: a day of returns.
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = read(m_fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Refuse("cannot read the journal " + path + ": " + Reason(errno));
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    if (bytes.empty())
        return StartNew(tradingDay);
    // The start of this front's header and nothing more: a header whose
    // write did not finish (a file-size limit, a full disk). It holds no
    // return: started anew. Anything else short is no journal, left alone.
    if (bytes.size() < kHeaderSize && Header(tradingDay).compare(0, bytes.size(), bytes) == 0) {
        if (ftruncate(m_fd, 0) != 0 || lseek(m_fd, 0, SEEK_SET) < 0)
            return Refuse("cannot start the journal " + path + " anew: " + Reason(errno));
        m_notices.push_back("the journal " + path + " held " + std::to_string(bytes.size()) +
                            " byte(s) of a header cut short (a write the front did not finish) and no return: "
                            "started anew");
        return StartNew(tradingDay);
    }
    // The start of the header of another trading day and nothing more: a
    // journal of that day whose header's write did not finish. Not this
    // day's to start anew: left as it is, and said so.
    if (bytes.size() > sizeof(kTag) && bytes.size() < kHeaderSize && memcmp(bytes.data(), kTag, sizeof(kTag)) == 0 &&
        bytes.find_first_not_of("0123456789", sizeof(kTag)) == std::string::npos)
        return Refuse("the file " + path + " is a journal of another trading day whose header was cut short (" +
                      std::to_string(bytes.size()) + " of its " + std::to_string(kHeaderSize) +
                      " bytes, a write the front did not finish; its day begins " + bytes.substr(sizeof(kTag)) +
                      ", and it holds no return): it is left as it is; move it away or give --journal a new file");
    if (bytes.size() < kHeaderSize || memcmp(bytes.data(), kTag, sizeof(kTag)) != 0)
        return Refuse("the file " + path +
                      " is not a journal of this front (it does not begin with the journal's header): it is left "
                      "as it is; give --journal a new file or a journal of this front");
    if (bytes.compare(sizeof(kTag), 8, Header(tradingDay), sizeof(kTag), 8) != 0)
        return MoveAside(bytes, tradingDay);

    const TParse parse = Parse(bytes, entries);
    if (parse.state == TParse::DAMAGED) {
        const size_t record = entries->size() + 1;
        entries->clear();
        return Refuse("the journal " + path + " has a damaged record: record " + std::to_string(record) +
                      " at offset " + std::to_string(parse.offset) + " holds " + parse.damage +
                      "; it is left as it is");
    }
    // A record cut short at the end was being written when the front
    // stopped: it is dropped and cut off, so that the next record follows
    // the whole ones. Not when a record names no user: the front does not
    // use such a file, left as it is.
    if (parse.state == TParse::CUT && !parse.userless) {
        if (ftruncate(m_fd, static_cast<off_t>(parse.offset)) != 0)
            return Refuse("cannot cut the record cut short at offset " + std::to_string(parse.offset) +
                          " from the journal " + path + ": " + Reason(errno));
        const std::string cutBytes = std::to_string(bytes.size() - parse.offset) + " byte(s)";
        if (parse.cutWhole == 0)
            m_notices.push_back("the journal " + path + " ended in a record cut short at offset " +
                                std::to_string(parse.offset) + " (" + cutBytes +
                                " of a write the front did not finish): dropped");
        else
            m_notices.push_back("the journal " + path + " ended in returns that go together cut short at offset " +
                                std::to_string(parse.offset) + " (" + std::to_string(parse.cutWhole) +
                                " whole return(s) without the rest of them, " + cutBytes +
                                " in all, of a write the front did not finish): dropped");
    }
    if (lseek(m_fd, 0, SEEK_END) < 0)
        return Refuse("cannot read the journal " + path + ": " + Reason(errno));
    m_count = entries->size();
    return true;
}

bool CSimJournal::Append(const TTestPackage& package, const std::string& user)
{
    return Append(std::vector<TTestPackage>{package}, user);
}

bool CSimJournal::Append(const std::vector<TTestPackage>& packages, const std::string& user)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_fd < 0 || m_failed)
        return false;
    std::string bytes;
    for (size_t i = 0; i < packages.size(); ++i) {
        TTestPackage record = packages[i];
        // Read back with the records after it, or not at all.
        if (i + 1 < packages.size())
            record.Add(kFollowedFid, std::string());
        record.Add(kUserFid, user);
        const std::string wevo = CTestFrontCodec::EncodeWevo(record);
        char length[4];
        CTestFrontCodec::PutU32(length, static_cast<uint32_t>(wevo.size()));
        bytes += std::string(length, sizeof(length)) + wevo;
    }
    const off_t end = lseek(m_fd, 0, SEEK_CUR);
    // One write for the records: a stop leaves them whole or cut short at
    // the end, where Open drops all of them.
    if (!WriteAll(bytes)) {
        const int error = errno;
        // What the write put in the file goes again: the records are kept
        // together or not at all (a stop here leaves them cut short, dropped
        // when the journal is opened again).
        if (end >= 0 && ftruncate(m_fd, end) == 0)
            lseek(m_fd, end, SEEK_SET);
        m_failed = true;
        m_problem = "cannot write the journal " + m_path + ": " + Reason(error) + " (it holds " +
                    std::to_string(m_count) + " return(s) of the day; return " + std::to_string(m_count + 1) +
                    " and any later are not in it)";
        return false;
    }
    m_count += packages.size();
    return true;
}
