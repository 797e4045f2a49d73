// Market-data subscription packages: splitting, the bytes of each package,
// and the results without a session.

#include "userapi_marshal/UserTestKit.h"
#include "userapi_se/md/MarketDataSubscription.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A session double: records the wire bytes of every package it is given;
// refuses (no session) from the given package on.
struct CSentPackages
{
    // Holds each accepted package's bytes as one vector, from Address() up to GetEnd(), in the
    // order the subscription code offered them.
    std::vector<std::vector<char>> packages;
    // Set high enough that no test here offers that many packages, so the double accepts every
    // package unless a test lowers it.
    int refuseFrom = 1 << 30;
    // Counts every offer, refused ones included, so a test can tell "nothing was offered" apart
    // from "offered and refused".
    int offered = 0;

    // The returned lambda captures this, so the CSentPackages must outlive every call through the
    // sender and must not be moved or copied while the sender is in use.
    TSubscriptionSender Sender()
    {
        return [this](CWEVOPackage* package) {
            // Offers are numbered from 0: refuseFrom = 0 refuses the first package, and refuseFrom
            // = 2 accepts two, then refuses the third and any later ones.
            if (offered++ >= refuseFrom)
                return false;
            // The recorded bytes are only those present after MakePackage, which must report 0.
            EXPECT_EQ(package->MakePackage(), 0);
            packages.emplace_back(package->Address(), package->GetEnd());
            return true;
        };
    }
};

// A request package already prepared and stamped as if by an earlier call; the subscription code
// must overwrite what it needs.
struct CRequestPackage
{
    // Neither 0x9999, 'C', 3 nor 77 appears in any header that Expected builds, so a test passes
    // only if the sent package carries none of these prepared values.
    CRequestPackage()
    {
        package.AllocateMax(4000, 1000);
        package.PreparePackage(0x9999, 'C', 3);
        package.SetRequestID(77); // what the caller used last
    }
    CWEVOPackage package;
};

// Big-endian: 0x4401 is pushed as 0x44, then 0x01.
void PutU16(std::vector<char>& out, unsigned v)
{
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// High half first, so 0x4401 becomes the bytes 00 00 44 01.
void PutU32(std::vector<char>& out, uint32_t v)
{
    PutU16(out, v >> 16);
    PutU16(out, v & 0xFFFF);
}

// The expected wire bytes of one package.
std::vector<char> Expected(uint32_t tid, uint16_t fid, const std::vector<std::string>& entries, size_t width)
{
    // The header is 20 bytes: 0x11, 'L', a zero U16, the tid, a zero U32, the entry count, the
    // body length and another zero U32. ExchangesSplitAt53 checks this total.
    std::vector<char> out;
    out.push_back(0x11);
    out.push_back('L');
    PutU16(out, 0);
    PutU32(out, tid);
    PutU32(out, 0);
    PutU16(out, static_cast<unsigned>(entries.size()));
    // Each entry costs 4 + width bytes. For 114 instruments of width 31 the body length is 114 *
    // 35 = 3990, and for 53 exchanges of width 71 it is 53 * 75 = 3975; both fit the U16.
    PutU16(out, static_cast<unsigned>(entries.size() * (4 + width)));
    PutU32(out, 0);
    // Each entry is the field id, the width, then the text padded with zero bytes up to width. An
    // entry longer than width would overrun data, so callers pass only entries that fit.
    for (const std::string& entry : entries) {
        PutU16(out, fid);
        PutU16(out, static_cast<unsigned>(width));
        std::vector<char> data(width, 0);
        std::memcpy(data.data(), entry.data(), entry.size());
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

// Gives distinct names of 13 characters such as "IO2409-C-3000", well inside the 31-byte field, so
// a package holding the wrong slice or order fails the byte comparison.
std::vector<std::string> Names(int from, int to)
{
    std::vector<std::string> names;
    for (int i = from; i < to; ++i)
        names.push_back("IO2409-C-" + std::to_string(3000 + i));
    return names;
}

// count instruments are expected to go out as packages of the listed sizes, in order. A count of 0
// still yields one empty package.
struct TSplitCase
{
    int count;
    std::vector<int> sizes;
};

// gtest prints a parameter through PrintTo, so a failure names the count instead of dumping bytes.
void PrintTo(const TSplitCase& c, std::ostream* os)
{
    *os << c.count << " instrument(s)";
}

class InstrumentSplit : public ::testing::TestWithParam<TSplitCase>
{
};

TEST_P(InstrumentSplit, PackagesOfAtMost114ByteForByte)
{
    const TSplitCase& c = GetParam();
    std::vector<std::string> names = Names(0, c.count);
    // The pointers point into names, so names must not be resized or reassigned while they are in
    // use.
    std::vector<char*> pointers;
    for (std::string& name : names)
        pointers.push_back(&name[0]);
    CRequestPackage request;
    CSentPackages sent;
    EXPECT_EQ(
        SendInstrumentSubscription(&request.package, TID_SubscribeMarketData, pointers.data(), c.count, sent.Sender()),
        0);
    ASSERT_EQ(sent.packages.size(), c.sizes.size());
    // from walks through names, so package i is compared with the next c.sizes[i] names after
    // those already matched.
    int from = 0;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
        std::vector<std::string> part(names.begin() + from, names.begin() + from + c.sizes[i]);
        EXPECT_EQ(sent.packages[i], Expected(0x4401, 0x2441, part, 31)) << "package " << i;
        from += c.sizes[i];
    }
}

// 250 splits as 114 + 114 + 22 and 115 as 114 + 1, while 228 fills exactly two packages with no
// empty third one.
INSTANTIATE_TEST_SUITE_P(Counts, InstrumentSplit,
                         ::testing::Values(TSplitCase{0, {0}}, TSplitCase{1, {1}}, TSplitCase{114, {114}},
                                           TSplitCase{115, {114, 1}}, TSplitCase{250, {114, 114, 22}},
                                           TSplitCase{228, {114, 114}}));

TEST(MarketDataSubscription, EveryInstrumentMethodUsesItsTid)
{
    const uint32_t tids[] = {TID_SubscribeMarketData, TID_UnsubscribeMarketData, TID_SubscribeSpecificInstrument,
                             TID_UnsubscribeSpecificInstrument};
    // The wire tid for each constant, paired by index with tids; the field id 0x2441 and width 31
    // stay the same for all four.
    const uint32_t expected[] = {0x4401, 0x4403, 0x4409, 0x440B};
    for (int i = 0; i < 4; ++i) {
        std::string name = "10004000";
        char* list[] = {&name[0]};
        CRequestPackage request;
        CSentPackages sent;
        ASSERT_EQ(SendInstrumentSubscription(&request.package, tids[i], list, 1, sent.Sender()), 0);
        ASSERT_EQ(sent.packages.size(), 1u);
        EXPECT_EQ(sent.packages[0], Expected(expected[i], 0x2441, {"10004000"}, 31));
    }
}

TEST(MarketDataSubscription, LongAndNullIdentifiersAreRefused)
{
    std::string longName(40, 'Q');
    char* list[] = {&longName[0], nullptr};
    CRequestPackage request;
    CSentPackages sent;
    // Validation runs before anything is sent: a 40-character name and a null entry give -1 with
    // no package offered.
    EXPECT_EQ(SendInstrumentSubscription(&request.package, TID_SubscribeMarketData, list, 2, sent.Sender()), -1);
    EXPECT_EQ(sent.offered, 0);
}

// An instrument list of 250 (three packages) with one entry changed: a name
// of the field's width less one is sent whole; one character more, or a
// null entry, wherever it stands, refuses the whole list before any
// package goes out.
struct TInstrumentEntryCase
{
    const char* what;
    int position;
    // Any length of 0 or more replaces the name at position with that many 'Q's.
    int length; // -1: a null entry
    int expected;
};

void PrintTo(const TInstrumentEntryCase& c, std::ostream* os)
{
    *os << c.what;
}

class InstrumentEntry : public ::testing::TestWithParam<TInstrumentEntryCase>
{
};

TEST_P(InstrumentEntry, FitsOrRefusesTheWholeList)
{
    const TInstrumentEntryCase& c = GetParam();
    const int count = 250;
    std::vector<std::string> names = Names(0, count);
    std::vector<char*> pointers;
    for (std::string& name : names)
        pointers.push_back(&name[0]);
    // A negative length would not fit size_t, so the null case builds an empty string that is left
    // unused.
    std::string changed(c.length > 0 ? c.length : 0, 'Q');
    if (c.length >= 0) {
        names[c.position] = changed;
        // The pointer is taken again after the assignment, because assigning a new value may move
        // the string's buffer.
        pointers[c.position] = &names[c.position][0];
    } else {
        pointers[c.position] = nullptr;
    }
    for (uint32_t tid : {TID_SubscribeMarketData, TID_UnsubscribeMarketData, TID_SubscribeSpecificInstrument,
                         TID_UnsubscribeSpecificInstrument}) {
        SCOPED_TRACE(tid);
        CRequestPackage request;
        CSentPackages sent;
        // IsSendableList must agree with the sender: true exactly when the whole list goes out.
        EXPECT_EQ(IsSendableList(pointers.data(), count), c.expected == 0);
        EXPECT_EQ(SendInstrumentSubscription(&request.package, tid, pointers.data(), count, sent.Sender()), c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(sent.offered, 0);
            continue;
        }
        ASSERT_EQ(sent.packages.size(), 3u);
        // The second package holds names 114 to 227, which includes position 150. A 30-character
        // name therefore appears whole, followed by one zero byte of padding.
        std::vector<std::string> part(names.begin() + 114, names.begin() + 228);
        EXPECT_EQ(sent.packages[1], Expected(tid, 0x2441, part, 31));
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, InstrumentEntry,
                         ::testing::Values(TInstrumentEntryCase{"exact fit in the second package", 150, 30, 0},
                                           TInstrumentEntryCase{"one too long first", 0, 31, -1},
                                           TInstrumentEntryCase{"one too long in the middle", 150, 31, -1},
                                           TInstrumentEntryCase{"one too long last", 249, 31, -1},
                                           TInstrumentEntryCase{"far too long last", 249, 200, -1},
                                           TInstrumentEntryCase{"null first", 0, -1, -1},
                                           TInstrumentEntryCase{"null in the middle", 150, -1, -1},
                                           TInstrumentEntryCase{"null last", 249, -1, -1}),
                         [](const ::testing::TestParamInfo<TInstrumentEntryCase>& info) {
                             // gtest allows only letters, digits and underscores in test names, so
                             // spaces in the description become underscores.
                             std::string name = info.param.what;
                             for (char& ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

// The same for an exchange list of 120 (three packages): each text must
// end within its field; one that fills it without its NUL refuses the list.
struct TExchangeEntryCase
{
    const char* what;
    int position;
    bool idFull;   // ExchangeID: 9 characters and no NUL (else 8 and NUL)
    bool nameFull; // ExchangeName: 61 characters and no NUL (else 60 and NUL)
    int expected;
};

void PrintTo(const TExchangeEntryCase& c, std::ostream* os)
{
    *os << c.what;
}

class ExchangeEntry : public ::testing::TestWithParam<TExchangeEntryCase>
{
};

TEST_P(ExchangeEntry, FitsOrRefusesTheWholeList)
{
    const TExchangeEntryCase& c = GetParam();
    const int count = 120;
    std::vector<CZEBExchangeField> exchanges(count);
    for (CZEBExchangeField& e : exchanges) {
        std::memset(&e, 0, sizeof(e));
        std::strcpy(e.ExchangeID, "SSE");
        std::strcpy(e.ExchangeName, "Exchange");
    }
    CZEBExchangeField& changed = exchanges[c.position];
    // The fields were zeroed first, so 8 'I's leave byte 8 as the NUL, while 9 fill ExchangeID
    // with no terminator; the same holds for 60 and 61 'N's in ExchangeName.
    std::memset(changed.ExchangeID, 'I', c.idFull ? 9 : 8);
    std::memset(changed.ExchangeName, 'N', c.nameFull ? 61 : 60);
    for (uint32_t tid : {TID_SubscribeMarketDataByExchange, TID_UnsubscribeMarketDataByExchange}) {
        SCOPED_TRACE(tid);
        CRequestPackage request;
        CSentPackages sent;
        EXPECT_EQ(IsSendableList(exchanges.data(), count), c.expected == 0);
        EXPECT_EQ(SendExchangeSubscription(&request.package, tid, exchanges.data(), count, sent.Sender()), c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(sent.offered, 0);
            continue;
        }
        ASSERT_EQ(sent.packages.size(), 3u);
        // The wire entry is 71 bytes: ExchangeID at 0..8, ExchangeName at 9..69 and
        // ExchangeProperty at 70, which is left zero here.
        std::string wire(71, '\0');
        wire.replace(0, 8, std::string(8, 'I'));
        wire.replace(9, 60, std::string(60, 'N'));
        std::string other(71, '\0');
        other.replace(0, 3, "SSE");
        other.replace(9, 8, "Exchange");
        // The second package holds exchanges 53 to 105. Only the exact-fit case reaches this line,
        // and it puts the changed entry at index 60 - 53 = 7.
        std::vector<std::string> part(53, other);
        part[c.position - 53] = wire;
        EXPECT_EQ(sent.packages[1], Expected(tid, 0x0001, part, 71));
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, ExchangeEntry,
                         ::testing::Values(TExchangeEntryCase{"exact fit in the second package", 60, false, false, 0},
                                           TExchangeEntryCase{"identifier full first", 0, true, false, -1},
                                           TExchangeEntryCase{"identifier full in the middle", 60, true, false, -1},
                                           TExchangeEntryCase{"identifier full last", 119, true, false, -1},
                                           TExchangeEntryCase{"name full first", 0, false, true, -1},
                                           TExchangeEntryCase{"name full in the middle", 60, false, true, -1},
                                           TExchangeEntryCase{"name full last", 119, false, true, -1}),
                         [](const ::testing::TestParamInfo<TExchangeEntryCase>& info) {
                             std::string name = info.param.what;
                             for (char& ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

TEST(MarketDataSubscription, ExchangesSplitAt53)
{
    std::vector<CZEBExchangeField> exchanges(54);
    std::vector<std::string> expected;
    for (size_t i = 0; i < exchanges.size(); ++i) {
        CZEBExchangeField& e = exchanges[i];
        // Bytes outside the two texts stay 'x' in the struct but must not show up on the wire,
        // which carries only the ID, the name and the property.
        std::memset(&e, 'x', sizeof(e)); // texts that fill their fields up to their terminators
        e.ExchangeID[8] = '\0';
        e.ExchangeName[60] = '\0';
        // The property varies with i, so each of the 54 entries has its own last byte and a
        // reordering would be seen.
        e.ExchangeProperty = static_cast<char>('0' + i % 10);
        std::string wire(71, '\0');
        wire.replace(0, 8, std::string(8, 'x'));
        wire.replace(9, 60, std::string(60, 'x'));
        wire[70] = e.ExchangeProperty;
        expected.push_back(wire);
    }
    CRequestPackage request;
    CSentPackages sent;
    ASSERT_EQ(SendExchangeSubscription(&request.package, TID_SubscribeMarketDataByExchange, exchanges.data(), 54,
                                       sent.Sender()),
              0);
    ASSERT_EQ(sent.packages.size(), 2u);
    EXPECT_EQ(sent.packages[0],
              Expected(0x4405, 0x0001, std::vector<std::string>(expected.begin(), expected.begin() + 53), 71));
    EXPECT_EQ(sent.packages[1], Expected(0x4405, 0x0001, {expected[53]}, 71));
    // 20 + 53 * 75 = 3995 bytes is the largest exchange package; a 54th entry would make 4070.
    EXPECT_EQ(sent.packages[0].size(), 20u + 53 * 75);
}

TEST(MarketDataSubscription, WithoutASessionMinusOneAtTheFirstPackageThatFindsNone)
{
    std::vector<std::string> names = Names(0, 250);
    std::vector<char*> pointers;
    for (std::string& name : names)
        pointers.push_back(&name[0]);
    // For a refusal at package 0, 1 or 2 of three, the call returns -1 at once: it keeps the
    // packages accepted before the refusal and offers none after it.
    for (int refuseFrom = 0; refuseFrom < 3; ++refuseFrom) {
        CRequestPackage request;
        CSentPackages sent;
        sent.refuseFrom = refuseFrom;
        EXPECT_EQ(
            SendInstrumentSubscription(&request.package, TID_SubscribeMarketData, pointers.data(), 250, sent.Sender()),
            -1);
        EXPECT_EQ(sent.packages.size(), static_cast<size_t>(refuseFrom));
        EXPECT_EQ(sent.offered, refuseFrom + 1);
    }
    CRequestPackage request;
    CSentPackages sent;
    // An empty exchange list still returns -1 when the session refuses, so an empty list is no
    // success without a session.
    sent.refuseFrom = 0;
    EXPECT_EQ(
        SendExchangeSubscription(&request.package, TID_UnsubscribeMarketDataByExchange, nullptr, 0, sent.Sender()), -1);
}

TEST(MarketDataSubscription, NullArrayWithAPositiveCountSendsNothing)
{
    CRequestPackage request;
    CSentPackages sent;
    EXPECT_EQ(SendInstrumentSubscription(&request.package, TID_SubscribeMarketData, nullptr, 3, sent.Sender()), -1);
    EXPECT_EQ(SendExchangeSubscription(&request.package, TID_SubscribeMarketDataByExchange, nullptr, 3, sent.Sender()),
              -1);
    // A null array with a positive count is refused before any offer, for both kinds of list.
    EXPECT_EQ(sent.offered, 0);
    // A null array with count 0 is an empty list.
    EXPECT_EQ(SendInstrumentSubscription(&request.package, TID_SubscribeMarketData, nullptr, 0, sent.Sender()), 0);
    ASSERT_EQ(sent.packages.size(), 1u);
    // The empty list goes out as a bare 20-byte header whose count and length are 0.
    EXPECT_EQ(sent.packages[0], Expected(0x4401, 0x2441, {}, 31));
}

TEST(MarketDataSubscription, ANegativeCountSendsNothing)
{
    char a[] = "IO2409";
    char* list[] = {a};
    CZEBExchangeField sse;
    std::memset(&sse, 0, sizeof(sse));
    // INT_MIN, the most negative int, is refused just as -1 is, with or without an array, and
    // nothing is offered.
    for (int count : {-1, INT_MIN}) {
        SCOPED_TRACE(count);
        CRequestPackage request;
        CSentPackages sent;
        EXPECT_EQ(SendInstrumentSubscription(&request.package, TID_SubscribeMarketData, list, count, sent.Sender()),
                  -1);
        EXPECT_EQ(SendInstrumentSubscription(&request.package, TID_SubscribeMarketData, nullptr, count, sent.Sender()),
                  -1);
        EXPECT_EQ(
            SendExchangeSubscription(&request.package, TID_SubscribeMarketDataByExchange, &sse, count, sent.Sender()),
            -1);
        EXPECT_EQ(SendExchangeSubscription(&request.package, TID_SubscribeMarketDataByExchange, nullptr, count,
                                           sent.Sender()),
                  -1);
        EXPECT_EQ(sent.offered, 0);
    }
}

} // namespace
