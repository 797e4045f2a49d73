/*
 * Runs CheckUserSystemInfo over a table of cases, each starting from one valid record, changing
 * it, and expecting 0 for accepted or -1 for refused. The expectations fix the rules:
 * ClientSystemInfoLen from 1 to 272, ClientIPPort from 0 to 65535, and no '@' in BrokerID, UserID,
 * ClientPublicIP, ClientLoginTime or ClientAppID, searched up to the terminator or else the
 * field's whole width. An '@' in OldClientPublicIP or ClientLoginRemark is allowed. Every call
 * must leave the record's bytes unchanged, and a null record is refused.
 */
#include "userapi_se/CheckUserSystemInfo.h"

#include "ZEBFieldStructs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {
// Zeroing first terminates every text field and makes padding bytes equal for the later memcmp;
// the 264 '@' bytes in ClientSystemInfo show that field is outside the '@' rule.
CZEBUserSystemInfoField ValidRecord()
{
    CZEBUserSystemInfoField f;
    std::memset(&f, 0, sizeof(f));
    std::strcpy(f.BrokerID, "9999");
    std::strcpy(f.UserID, "user01");
    f.ClientSystemInfoLen = 264;
    std::memset(f.ClientSystemInfo, '@', 264);
    std::strcpy(f.ClientPublicIP, "203.0.113.7");
    f.ClientIPPort = 51234;
    std::strcpy(f.ClientLoginTime, "09:30:00");
    std::strcpy(f.ClientAppID, "app_1.0");
    return f;
}

struct Case
{
    const char* name;
    std::function<void(CZEBUserSystemInfoField&)> change;
    int result;
};
} // namespace

TEST(CheckUserSystemInfoTest, RulesOfARecord)
{
    const Case cases[] = {
        {"valid", [](CZEBUserSystemInfoField&) {}, 0},
        {"length 0", [](CZEBUserSystemInfoField& f) { f.ClientSystemInfoLen = 0; }, -1},
        {"length 1", [](CZEBUserSystemInfoField& f) { f.ClientSystemInfoLen = 1; }, 0},
        {"length 272", [](CZEBUserSystemInfoField& f) { f.ClientSystemInfoLen = 272; }, 0},
        {"length 273", [](CZEBUserSystemInfoField& f) { f.ClientSystemInfoLen = 273; }, -1},
        {"negative length", [](CZEBUserSystemInfoField& f) { f.ClientSystemInfoLen = -264; }, -1},
        {"port 0", [](CZEBUserSystemInfoField& f) { f.ClientIPPort = 0; }, 0},
        {"port 65535", [](CZEBUserSystemInfoField& f) { f.ClientIPPort = 65535; }, 0},
        {"port -1", [](CZEBUserSystemInfoField& f) { f.ClientIPPort = -1; }, -1},
        {"port 65536", [](CZEBUserSystemInfoField& f) { f.ClientIPPort = 65536; }, -1},
        {"@ in BrokerID", [](CZEBUserSystemInfoField& f) { std::strcpy(f.BrokerID, "99@9"); }, -1},
        {"@ in UserID", [](CZEBUserSystemInfoField& f) { std::strcpy(f.UserID, "@user"); }, -1},
        {"@ in ClientPublicIP", [](CZEBUserSystemInfoField& f) { std::strcpy(f.ClientPublicIP, "1.2.3.4@"); }, -1},
        {"@ in ClientLoginTime", [](CZEBUserSystemInfoField& f) { std::strcpy(f.ClientLoginTime, "09@30"); }, -1},
        {"@ in ClientAppID", [](CZEBUserSystemInfoField& f) { std::strcpy(f.ClientAppID, "a@b"); }, -1},
        {"@ in OldClientPublicIP", [](CZEBUserSystemInfoField& f) { std::strcpy(f.OldClientPublicIP, "@"); }, 0},
        {"@ in ClientLoginRemark", [](CZEBUserSystemInfoField& f) { std::strcpy(f.ClientLoginRemark, "x@y"); }, 0},
        {"@ after the terminator",
         [](CZEBUserSystemInfoField& f) {
             // UserID becomes "u" and zeros; an '@' at index 5 lies past the terminator and is not
             // read, so the record stays valid.
             std::strcpy(f.UserID, "u");
             f.UserID[5] = '@';
         },
         0},
        {"unterminated text searched over its width",
         [](CZEBUserSystemInfoField& f) {
             // BrokerID is filled to its full width with no terminator, yet the '@' at index 10 is
             // found, so the search covers the whole width when no terminator comes first.
             std::memset(f.BrokerID, 'B', sizeof(f.BrokerID));
             f.BrokerID[10] = '@';
         },
         -1},
        {"unterminated text without @",
         [](CZEBUserSystemInfoField& f) { std::memset(f.ClientAppID, 'A', sizeof(f.ClientAppID)); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZEBUserSystemInfoField record = ValidRecord();
        c.change(record);
        // A byte copy taken before the call, to show afterwards that the check wrote nothing.
        const CZEBUserSystemInfoField before = record;
        EXPECT_EQ(CheckUserSystemInfo(&record), c.result);
        EXPECT_EQ(std::memcmp(&before, &record, sizeof(record)), 0) << "the check changes nothing";
    }
    EXPECT_EQ(CheckUserSystemInfo(nullptr), -1);
}
