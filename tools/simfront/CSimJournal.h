#ifndef KQ_SIMFRONT_CSIMJOURNAL_H
#define KQ_SIMFRONT_CSIMJOURNAL_H

// The simulated trading front's returns on disk, so that the front can be
// stopped and started again within a trading day and resume its clients
// where each stopped. The file holds a header (a tag and the trading day),
// then every return in the order the front made them: its length (4 bytes,
// big-endian) and its WEVO form, with one more field that names the user
// whose private topic it went to (kUserFid, at the end; a record written
// before users had topics of their own has none, and the front refuses a
// file of its day that holds one). Returns that go together (one Append)
// are read back all or none: each but the last carries one more field
// before the user's (kFollowedFid, empty) saying that the next record
// belongs with it.
//
// The journal never destroys a file and never loses a return without a
// word:
// - a file that does not begin with the header is refused and left as it is,
//   but for a header cut short (the start of this front's header for its
//   trading day and nothing more: a write that did not finish), which holds
//   no return and is started anew with a notice (the start of another
//   day's header is refused as such);
// - a journal of another trading day is moved aside (to PATH.DAY, or
//   PATH.DAY.N when that is taken) and a new one started, with a notice
//   that says where and how many returns it held;
// - a damaged record (a length of 0 or beyond any return, or bytes that are
//   no package) refuses the file, left as it is, naming the record and its
//   offset; a record cut short at the end (its length runs past the end of
//   the file: a stop in mid-write) is dropped and cut from the file, with a
//   notice, and so are the whole records written together with it, or
//   with a whole last record that says another follows (the returns of
//   one Append that the file holds only in part), unless a record names no
//   user (the file is then left as it is);
// - the file is locked (an advisory lock) while open: a second journal on it,
//   in this process or another, is refused;
// - a write that fails stops the journal: Append says so, what the write
//   put in the file is cut off again (the returns of one Append are kept
//   together or not at all), and nothing more is written after it.
// Every refusal and failure comes with the system's reason where there is one.
//
// Thread: every method on any thread (one lock guards the file).

#include "tools/testfront/CTestFrontCodec.h"

#include <mutex>
#include <string>
#include <vector>

// A return read back, and its user (empty when the record names none or
// names an empty one; named tells which).
struct TSimJournalEntry
{
    TTestPackage package;
    std::string user;
    bool named = false;
};

class CSimJournal
{
public:
    // The field that names a record's user: no schema names this id.
    static constexpr uint16_t kUserFid = 0x7FF1;
    // The field that says the next record goes with this one: no schema
    // names this id either.
    static constexpr uint16_t kFollowedFid = 0x7FF2;

    CSimJournal() = default;
    ~CSimJournal();
    CSimJournal(const CSimJournal&) = delete;
    CSimJournal& operator=(const CSimJournal&) = delete;

    // Opens or creates the journal; the returns it holds for this trading
    // day go to *entries. False when it cannot be used (GetProblem says why,
    // in one line); GetNotices then lists what was done to the file.
    bool Open(const std::string& path, const std::string& tradingDay, std::vector<TSimJournalEntry>* entries);
    // Appends a return of a user and writes it to the file. False while
    // closed, and when the write fails (GetProblem says why): the journal
    // then writes nothing more until it is opened again.
    bool Append(const TTestPackage& package, const std::string& user);
    // Appends returns of a user that go together, in one write: all of
    // them, or (the write failed: what it wrote is cut off again) none.
    bool Append(const std::vector<TTestPackage>& packages, const std::string& user);
    void Close();

    // Why the last Open or Append failed, one line; empty when none did.
    std::string GetProblem() const;
    // What the last Open did to the files that the operator should know:
    // one line each (a journal of another day moved aside, a record or
    // returns that go together cut short dropped, a header cut short
    // started anew).
    std::vector<std::string> GetNotices() const;
    // Returns appended since Open, and returns read back by it.
    size_t GetCount() const;

private:
    bool StartNew(const std::string& tradingDay);
    bool MoveAside(const std::string& bytes, const std::string& tradingDay);
    bool Refuse(const std::string& problem);
    bool WriteAll(const std::string& bytes);
    void CloseLocked();

    mutable std::mutex m_mutex;
    int m_fd = -1;
    bool m_failed = false;
    std::string m_path;
    std::string m_problem;
    std::vector<std::string> m_notices;
    size_t m_count = 0;
};

#endif
