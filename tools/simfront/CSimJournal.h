#ifndef KQ_SIMFRONT_CSIMJOURNAL_H
#define KQ_SIMFRONT_CSIMJOURNAL_H

// The simulated trading front's returns on disk, so that the front can be
// stopped and started again within a trading day and resume its clients
// where each stopped. The file holds a header (a tag and the trading day),
// then every package of the private topic in order: its length (4 bytes,
// big-endian) and its WEVO form. Opened for another trading day, the file
// starts over: the returns of a day belong to that day.

#include "tools/testfront/CTestFrontCodec.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class CSimJournal
{
public:
    CSimJournal() = default;
    ~CSimJournal();
    CSimJournal(const CSimJournal&) = delete;
    CSimJournal& operator=(const CSimJournal&) = delete;

    // Opens or creates the file; the packages it holds for this trading day
    // go to *packages (none when it held another day, which it drops). A
    // record cut short at the end (the front stopped while writing it) is
    // dropped. False when the file cannot be read or written.
    bool Open(const std::string& path, const std::string& tradingDay, std::vector<TTestPackage>* packages);
    // Appends a package and flushes it to the file; nothing while closed.
    void Append(const TTestPackage& package);
    void Close();

private:
    bool StartOver(const std::string& tradingDay);

    std::mutex m_mutex;
    FILE* m_file = nullptr;
};

#endif
