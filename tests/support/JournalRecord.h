#ifndef KQ_TESTS_SUPPORT_JOURNALRECORD_H
#define KQ_TESTS_SUPPORT_JOURNALRECORD_H

// Test kit: a record of the simulated trading front's journal as the
// journal holds it, for the tests that write a journal the front reads back.

#include "tools/simfront/CSimJournal.h"
#include "tools/testfront/CTestFrontCodec.h"

#include <cstdint>
#include <string>

namespace kqtest {

// The record's bytes: the length, then the package with the user's field
// (the package alone when user is null, as the journal wrote it before it
// kept users).
inline std::string JournalRecord(const TTestPackage& package, const char* user)
{
    TTestPackage record = package;
    if (user != nullptr)
        record.Add(CSimJournal::kUserFid, user);
    const std::string wevo = CTestFrontCodec::EncodeWevo(record);
    char length[4];
    CTestFrontCodec::PutU32(length, static_cast<uint32_t>(wevo.size()));
    return std::string(length, sizeof(length)) + wevo;
}

} // namespace kqtest

#endif
