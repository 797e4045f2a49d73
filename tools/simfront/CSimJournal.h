#ifndef KQ_SIMFRONT_CSIMJOURNAL_H
#define KQ_SIMFRONT_CSIMJOURNAL_H

// The simulated trading front's returns on disk, so that the front can be
// stopped and started again within a trading day and resume its clients
// where each stopped. The file holds a header (a tag and the trading day),
// then every return in the order the front made them: its length (4 bytes,
// big-endian) and its WEVO form, with one more field that names the user
// whose private topic it went to (kUserFid, at the end; a record written
// before users had topics of their own has none, and the front refuses a
// file of its day that holds one). Opened for another trading day, the
// file starts over: the returns of a day belong to that day.
//
// Thread: every method on any thread (one lock guards the file).

#include "tools/testfront/CTestFrontCodec.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// A return read back, and its user (empty when the record names none).
struct TSimJournalEntry
{
    TTestPackage package;
    std::string user;
};

class CSimJournal
{
public:
    // The field that names a record's user: no schema names this id.
    static constexpr uint16_t kUserFid = 0x7FF1;

    CSimJournal() = default;
    ~CSimJournal();
    CSimJournal(const CSimJournal&) = delete;
    CSimJournal& operator=(const CSimJournal&) = delete;

    // Opens or creates the file; the returns it holds for this trading day
    // go to *entries (none when it held another day, which it drops). A
    // record cut short at the end (the front stopped while writing it) is
    // dropped, and cut from the file unless a record names no user (the
    // file is then left as it is). False when the file cannot be read or
    // written.
    bool Open(const std::string& path, const std::string& tradingDay, std::vector<TSimJournalEntry>* entries);
    // Appends a return of a user and flushes it to the file; nothing while
    // closed.
    void Append(const TTestPackage& package, const std::string& user);
    void Close();

private:
    bool StartOver(const std::string& tradingDay);

    std::mutex m_mutex;
    FILE* m_file = nullptr;
};

#endif
