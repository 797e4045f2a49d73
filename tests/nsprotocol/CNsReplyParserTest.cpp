/*
 * Checks how CNsReplyParser turns a name server's reply bytes into front address texts, and how
 * FrontAddress writes one front. Feed takes the reply in any number of packages and returns
 * NS_REPLY_INCOMPLETE until the last group's entries are in, holding the unread tail between
 * calls. It reports the reply's start once and each front once to a CNsReplySink. As the tests lay
 * it out, a reply is a run of groups, each a two-byte header (type, then entry count) followed by
 * fixed-size entries. CCollector writes each front as text at once, in the direct form or in the
 * proxied form of a SOCKS name server.
 */
#include "network/CServiceName.h"
#include "nsprotocol/CNsReplyParser.h"

#include "CTestNameServer.h"

#include <gtest/gtest.h>
#include <ostream>

#include <string>
#include <vector>

namespace {

// Collects what the parser reads as address texts (direct name server).
class CCollector : public CNsReplySink
{
public:
    explicit CCollector(const CServiceName* nameServer = nullptr) : m_pNameServer(nameServer) {}
    // Counted so the tests can prove the start is reported once per reply, however the reply is
    // split.
    void OnNsReplyStarted() override { starts++; }
    void OnNsFront(const TNsFront& front) override
    {
        // FrontAddress gives an empty string for a front the proxied form cannot hold; that empty
        // text is still collected.
        texts.push_back(CNsReplyParser::FrontAddress(front, m_pNameServer));
    }
    int starts = 0;
    std::vector<std::string> texts;

private:
    const CServiceName* m_pNameServer;
};

// Turns spaced hex text into raw bytes; spaces are skipped, and every other character must come as
// a pair of hex digits.
std::string Hex(const char* hex)
{
    std::string bytes;
    for (const char* p = hex; *p != '\0';) {
        if (*p == ' ') {
            p++;
            continue;
        }
        bytes.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return bytes;
}

// Feeds the whole string as one package; the size is narrowed to the int that Feed takes.
int FeedAll(CNsReplyParser* parser, const std::string& bytes, CNsReplySink* sink)
{
    return parser->Feed(bytes.data(), static_cast<int>(bytes.size()), sink);
}

TEST(NsReplyParser, TwoIPv4FrontsInOnePackage)
{
    CNsReplyParser parser;
    CCollector sink;
    // One group header, then two IPv4 entries of six bytes each: four address bytes, then the port
    // with the low byte first (5C 75 reads as 30044).
    std::string reply = Hex("01 02 C0 00 02 0A 5C 75 C0 00 02 0B 5C 75");
    EXPECT_EQ(CNsReplyParser::NS_REPLY_COMPLETE, FeedAll(&parser, reply, &sink));
    EXPECT_EQ(1, sink.starts);
    EXPECT_EQ((std::vector<std::string>{"tcp://192.0.2.10:30044", "tcp://192.0.2.11:30044"}), sink.texts);
}

struct TSchemeCase
{
    const char* name;
    std::string reply;
    std::vector<std::string> texts;
};

void PrintTo(const TSchemeCase& c, std::ostream* os)
{
    *os << c.name;
}

class NsReplySchemes : public ::testing::TestWithParam<TSchemeCase>
{
};

// The group's type picks the scheme: 0 udp, 1 tcp, 2 ssl, 3 tcp6, 4 ssl6. Per the cases, a
// negative type falls back to tcp and a type above 4 to tcp6.
TEST_P(NsReplySchemes, GroupTypeGivesTheScheme)
{
    CNsReplyParser parser;
    CCollector sink;
    EXPECT_EQ(CNsReplyParser::NS_REPLY_COMPLETE, FeedAll(&parser, GetParam().reply, &sink));
    EXPECT_EQ(GetParam().texts, sink.texts);
}

INSTANTIATE_TEST_SUITE_P(
    Types, NsReplySchemes,
    ::testing::Values(
        TSchemeCase{"udp", NsGroup(0, 1) + NsEntry4("10.1.2.3", 1), {"udp://10.1.2.3:1"}},
        TSchemeCase{"tcp", NsGroup(1, 1) + NsEntry4("10.1.2.3", 65535), {"tcp://10.1.2.3:65535"}},
        TSchemeCase{"ssl", NsGroup(2, 1) + NsEntry4("10.1.2.3", 443), {"ssl://10.1.2.3:443"}},
        TSchemeCase{"negative_type_is_tcp", NsGroup(-5, 1) + NsEntry4("10.1.2.3", 7), {"tcp://10.1.2.3:7"}},
        TSchemeCase{"tcp6", NsGroup(3, 1) + NsEntry6("2001:db8::1", 30044), {"tcp6://2001:db8::1:30044"}},
        TSchemeCase{"ssl6", NsGroup(4, 1) + NsEntry6("2001:db8::2", 17001), {"ssl6://2001:db8::2:17001"}},
        TSchemeCase{"type_above_4_is_tcp6", NsGroup(9, 1) + NsEntry6("::1", 5), {"tcp6://::1:5"}},
        TSchemeCase{"two_groups",
                    NsGroup(2, 1) + NsEntry4("10.0.0.1", 1) + NsGroup(0, 1) + NsEntry4("10.0.0.2", 2),
                    {"ssl://10.0.0.1:1", "udp://10.0.0.2:2"}},
        TSchemeCase{"mixed_families",
                    NsGroup(1, 1) + NsEntry4("10.0.0.1", 1) + NsGroup(3, 2) + NsEntry6("::1", 2) +
                        NsEntry6("fe80::2", 3),
                    {"tcp://10.0.0.1:1", "tcp6://::1:2", "tcp6://fe80::2:3"}},
        TSchemeCase{"count_0x80_is_none", Hex("01 80"), {}}, TSchemeCase{"count_zero_is_none", Hex("01 00"), {}},
        // Bytes after the end of the reply (less than an entry) are ignored.
        TSchemeCase{
            "trailing_bytes_ignored", NsGroup(1, 1) + NsEntry4("10.0.0.1", 1) + Hex("01"), {"tcp://10.0.0.1:1"}}),
    [](const ::testing::TestParamInfo<TSchemeCase>& info) { return info.param.name; });

// The reply cut at every position into two packages reads the same fronts,
// each once.
TEST(NsReplyParser, EverySplitGivesTheSameFronts)
{
    // The first group is a 2-byte header plus two 6-byte IPv4 entries, 14 bytes. Then come a
    // 2-byte header and one 18-byte IPv6 entry, for 34 bytes in all.
    std::string reply = NsGroup(1, 2) + NsEntry4("192.0.2.10", 30044) + NsEntry4("192.0.2.11", 30045) + NsGroup(4, 1) +
                        NsEntry6("2001:db8::5", 443);
    std::vector<std::string> expected = {"tcp://192.0.2.10:30044", "tcp://192.0.2.11:30045", "ssl6://2001:db8::5:443"};
    // Cuts run from 1 to 33, so each side of every cut gets at least one byte.
    for (size_t cut = 1; cut < reply.size(); cut++) {
        CNsReplyParser parser;
        CCollector sink;
        int first = parser.Feed(reply.data(), static_cast<int>(cut), &sink);
        // The second part is fed only when the first left the reply open; a complete first part
        // ends the case.
        int second = first == CNsReplyParser::NS_REPLY_INCOMPLETE
                         ? parser.Feed(reply.data() + cut, static_cast<int>(reply.size() - cut), &sink)
                         : first;
        // A cut right behind a group's last entry, or inside the next group
        // header, ends the reply there: the reply has no total length.
        bool atGroupEnd = cut == 14 || cut == 15;
        SCOPED_TRACE(cut);
        EXPECT_EQ(1, sink.starts);
        // At cut 14 the first group's two entries fill the package exactly. At 15 the extra byte
        // is less than a header and is dropped, so the IPv6 front never arrives.
        if (atGroupEnd) {
            EXPECT_EQ(CNsReplyParser::NS_REPLY_COMPLETE, first);
            EXPECT_EQ((std::vector<std::string>{expected[0], expected[1]}), sink.texts);
        } else {
            EXPECT_EQ(CNsReplyParser::NS_REPLY_INCOMPLETE, first);
            EXPECT_EQ(CNsReplyParser::NS_REPLY_COMPLETE, second);
            EXPECT_EQ(expected, sink.texts);
        }
    }
}

TEST(NsReplyParser, OneByteWaitsForTheRestOfTheHeader)
{
    CNsReplyParser parser;
    CCollector sink;
    EXPECT_EQ(CNsReplyParser::NS_REPLY_INCOMPLETE, parser.Feed("\x01", 1, &sink));
    EXPECT_FALSE(parser.HasStarted());
    EXPECT_EQ(0, sink.starts);
    EXPECT_EQ(1, parser.GetHeldBytes());
    // The held header byte and this count byte complete the header, and one entry follows in the
    // same package.
    std::string rest = std::string("\x01", 1) + NsEntry4("10.0.0.9", 9);
    EXPECT_EQ(CNsReplyParser::NS_REPLY_COMPLETE, FeedAll(&parser, rest, &sink));
    EXPECT_EQ(std::vector<std::string>{"tcp://10.0.0.9:9"}, sink.texts);
}

TEST(NsReplyParser, EmptyPackageChangesNothing)
{
    CNsReplyParser parser;
    CCollector sink;
    EXPECT_EQ(CNsReplyParser::NS_REPLY_INCOMPLETE, parser.Feed(nullptr, 0, &sink));
    EXPECT_FALSE(parser.HasStarted());
}

// A long reply in many small pieces keeps only a short tail between them.
TEST(NsReplyParser, LongReplyInSmallPiecesHoldsLessThanAnEntry)
{
    // Type 3 makes every entry IPv6, 18 bytes each, so the 7-byte pieces mostly end inside an
    // entry.
    std::string reply = NsGroup(3, 100);
    for (int i = 0; i < 100; i++)
        reply += NsEntry6("2001:db8::1", i);
    CNsReplyParser parser;
    CCollector sink;
    int result = CNsReplyParser::NS_REPLY_INCOMPLETE;
    for (size_t at = 0; at < reply.size(); at += 7) {
        size_t n = std::min<size_t>(7, reply.size() - at);
        result = parser.Feed(reply.data() + at, static_cast<int>(n), &sink);
        // Holding fewer than 18 bytes means no whole entry is kept back: each complete entry is
        // reported in the Feed call that finished it.
        EXPECT_LT(parser.GetHeldBytes(), 18);
    }
    EXPECT_EQ(CNsReplyParser::NS_REPLY_COMPLETE, result);
    ASSERT_EQ(100u, sink.texts.size());
    // Ports run from 0 to 99, so a last text ending in :99 shows the order is kept.
    EXPECT_EQ("tcp6://2001:db8::1:99", sink.texts.back());
}

// A package bigger than the reply buffer of a session is read whole.
TEST(NsReplyParser, PackageLongerThanASessionBuffer)
{
    // 40 groups of 127 entries, each group 2 + 127 × 6 = 764 bytes, 30 560 bytes in all.
    std::string reply;
    for (int g = 0; g < 40; g++) {
        reply += NsGroup(1, 127);
        for (int i = 0; i < 127; i++)
            reply += NsEntry4("10.0.0.1", g * 127 + i);
    }
    // 4096 × 7 is 28 672, so the single package is larger than that.
    ASSERT_GT(reply.size(), 4096u * 7);
    CNsReplyParser parser;
    CCollector sink;
    // Held bytes first, then the big package behind them.
    EXPECT_EQ(CNsReplyParser::NS_REPLY_INCOMPLETE, parser.Feed(reply.data(), 5, &sink));
    // The first 5 bytes (a group header and three bytes of the first entry) stay held until this
    // package completes the entry.
    EXPECT_EQ(CNsReplyParser::NS_REPLY_COMPLETE,
              parser.Feed(reply.data() + 5, static_cast<int>(reply.size() - 5), &sink));
    EXPECT_EQ(40u * 127u, sink.texts.size());
}

TEST(NsReplyParser, ProxiedNameServerWritesTheProxiedForm)
{
    // The name server is reached through a SOCKS5 proxy with a user and password, so each front is
    // written with that same proxy part.
    CServiceName nameServer("socks5://10.9.9.9:7000/alice:s3cret@127.0.0.1:1080");
    CNsReplyParser parser;
    CCollector sink(&nameServer);
    std::string reply = Hex("01 02 C0 00 02 0A 5C 75 C0 00 02 0B 5C 75");
    EXPECT_EQ(CNsReplyParser::NS_REPLY_COMPLETE, FeedAll(&parser, reply, &sink));
    EXPECT_EQ((std::vector<std::string>{"socks5://192.0.2.10:30044/alice:s3cret@127.0.0.1:1080",
                                        "socks5://192.0.2.11:30044/alice:s3cret@127.0.0.1:1080"}),
              sink.texts);
    // The proxied form parses back to the same parts.
    CServiceName back(sink.texts[0].c_str());
    EXPECT_STREQ("192.0.2.10", back.Host());
    EXPECT_EQ(30044, back.Port());
    EXPECT_STREQ("alice", back.ProxyUser());
    EXPECT_STREQ("s3cret", back.ProxyPassword());
    EXPECT_EQ(1080, back.ProxyPort());
}

// The proxied form parses back to the name server's own user and password,
// whatever '@' and ':' they hold (a user name ends at its first ':').
TEST(NsReplyParser, ProxiedFormKeepsCredentialsWithAtSignsAndColons)
{
    const char* const userParts[] = {
        "al@ice:s3cret", "alice:s3c@ret", "al@ice:s@3:c@r:et@", "@:@", ":p@ss", "us@er", "alice:", ":", "@"};
    TNsFront front = {1, false, {192, 0, 2, 1}, 80};
    for (const char* userPart : userParts) {
        SCOPED_TRACE(userPart);
        // Each user part sits between the name server's own address and the proxy host, so any '@'
        // and ':' inside it test where CServiceName splits.
        const std::string address = std::string("socks5://10.9.9.9:7000/") + userPart + "@127.0.0.1:1080";
        CServiceName nameServer(address.c_str());
        std::string text = CNsReplyParser::FrontAddress(front, &nameServer);
        CServiceName back(text.c_str());
        EXPECT_STREQ("192.0.2.1", back.Host());
        EXPECT_EQ(80, back.Port());
        // The rule is a round trip, not a fixed text: whatever user and password CServiceName
        // read, the written form must read back the same.
        EXPECT_STREQ(nameServer.ProxyUser(), back.ProxyUser());
        EXPECT_STREQ(nameServer.ProxyPassword(), back.ProxyPassword());
        EXPECT_STREQ("127.0.0.1", back.ProxyHost());
        EXPECT_EQ(1080, back.ProxyPort());
    }
}

TEST(NsReplyParser, ProxiedNameServerWithoutCredentials)
{
    CServiceName nameServer("socks4a://10.9.9.9:7000/127.0.0.1:1080");
    TNsFront front = {0, false, {192, 0, 2, 1}, 80};
    std::string text = CNsReplyParser::FrontAddress(front, &nameServer);
    // Without credentials, the form still writes ":@", an empty user and password, before the
    // proxy host.
    EXPECT_EQ("socks4a://192.0.2.1:80/:@127.0.0.1:1080", text);
    CServiceName back(text.c_str());
    EXPECT_STREQ("", back.ProxyUser());
    EXPECT_STREQ("127.0.0.1", back.ProxyHost());
}

// An IPv6 front cannot be written in the proxied form.
TEST(NsReplyParser, ProxiedNameServerLeavesIPv6FrontsOut)
{
    CServiceName nameServer("socks5://10.9.9.9:7000/127.0.0.1:1080");
    // Type 3 with the IPv6 flag set; with its last byte set to 1, the address is ::1.
    TNsFront front = {3, true, {0}, 80};
    front.address[15] = 1;
    EXPECT_EQ("", CNsReplyParser::FrontAddress(front, &nameServer));
}

// Nor can a TLS front: the proxied form is plain TCP. Without a proxy it
// keeps its TLS scheme.
TEST(NsReplyParser, ProxiedNameServerLeavesTlsFrontsOut)
{
    CServiceName proxied("socks5://10.9.9.9:7000/127.0.0.1:1080");
    CServiceName direct("tcp://10.9.9.9:7000");
    TNsFront tls = {2, false, {192, 0, 2, 1}, 80};
    TNsFront tls6 = {4, true, {0}, 80};
    tls6.address[15] = 1;
    EXPECT_EQ("", CNsReplyParser::FrontAddress(tls, &proxied));
    EXPECT_EQ("", CNsReplyParser::FrontAddress(tls6, &proxied));
    // ProxySkipReason gives a non-null reason for a front that FrontAddress leaves out, and null
    // when the front is kept.
    EXPECT_NE(nullptr, CNsReplyParser::ProxySkipReason(tls, &proxied));
    EXPECT_EQ("ssl://192.0.2.1:80", CNsReplyParser::FrontAddress(tls, &direct));
    EXPECT_EQ("ssl6://::1:80", CNsReplyParser::FrontAddress(tls6, &direct));
    EXPECT_EQ(nullptr, CNsReplyParser::ProxySkipReason(tls, &direct));
}

} // namespace
