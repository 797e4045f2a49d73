// The test front's own codec against the wire examples, and against the
// client's zero-run coder in both directions.

#include "compressprotocol/CompressUtil.h"
#include "tools/testfront/CTestFrontCodec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {
std::string Bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}
} // namespace

TEST(TestFrontCodec, ZeroRunExamples)
{
    struct Case
    {
        std::string plain;
        std::string coded;
    } cases[] = {
        {Bytes({0x41, 0, 0, 0, 0xE5, 0, 0xFF}), Bytes({0x41, 0xE3, 0xE0, 0xE5, 0xE1, 0xFF})},
        {std::string(15, '\0'), Bytes({0xEF})},
        {std::string(16, '\0'), Bytes({0xEF, 0xE1})},
        {std::string(20, '\0'), Bytes({0xEF, 0xE5})},
        {std::string(31, '\0'), Bytes({0xEF, 0xEF, 0xE1})},
        {Bytes({0xE0}), Bytes({0xE0, 0xE0})},
        {Bytes({0xEF, 0xDF, 0xF0}), Bytes({0xE0, 0xEF, 0xDF, 0xF0})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CTestFrontCodec::ZeroRunEncode(c.plain), c.coded);
        EXPECT_EQ(CTestFrontCodec::ZeroRunDecode(c.coded, 8192), c.plain);
    }
    // A lone escape at the end ends the output; a run that does not fit is
    // not written.
    EXPECT_EQ(CTestFrontCodec::ZeroRunDecode(Bytes({0x41, 0xE0}), 100), Bytes({0x41}));
    EXPECT_EQ(CTestFrontCodec::ZeroRunDecode(Bytes({0xE5}), 4), std::string());
    EXPECT_EQ(CTestFrontCodec::ZeroRunDecode(Bytes({0x41, 0xE3}), 4), Bytes({0x41, 0, 0, 0}));
}

// Both coders agree on random data rich in zeros and escape bytes.
TEST(TestFrontCodec, ZeroRunAgreesWithClientCoder)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::string plain(rng() % 600, '\0');
        for (char& c : plain) {
            unsigned r = rng() % 8;
            c = r < 4 ? 0 : r < 6 ? static_cast<char>(0xE0 + rng() % 16) : static_cast<char>(rng());
        }
        std::string ours = CTestFrontCodec::ZeroRunEncode(plain);
        std::string theirs(plain.size() * 2 + 1, '\0');
        unsigned int n = static_cast<unsigned int>(theirs.size());
        ASSERT_EQ(ZeroRunEncode(plain.data(), static_cast<unsigned int>(plain.size()), &theirs[0], &n), 0);
        theirs.resize(n);
        ASSERT_EQ(ours, theirs);
        std::string back(plain.size() + 1, '\0');
        unsigned int m = static_cast<unsigned int>(back.size());
        ASSERT_EQ(ZeroRunDecode(reinterpret_cast<const unsigned char*>(ours.data()),
                                static_cast<unsigned int>(ours.size()), &back[0], &m),
                  0);
        back.resize(m);
        ASSERT_EQ(back, plain);
    }
}

TEST(TestFrontCodec, WevoHeaderBytes)
{
    TTestPackage p;
    p.tid = 0x100A;
    p.series = 1;
    p.seq = 1;
    p.requestId = 5;
    p.Add(0x0001, std::string(16, 'a'));
    std::string wevo = CTestFrontCodec::EncodeWevo(p);
    EXPECT_EQ(wevo.substr(0, 20), Bytes({0x11, 0x4C, 0x00, 0x01, 0x00, 0x00, 0x10, 0x0A, 0x00, 0x00,
                                         0x00, 0x01, 0x00, 0x01, 0x00, 0x14, 0x00, 0x00, 0x00, 0x05}));
    TTestPackage back;
    ASSERT_TRUE(CTestFrontCodec::DecodeWevo(wevo, &back));
    EXPECT_EQ(back.tid, 0x100Au);
    EXPECT_EQ(back.requestId, 5);
    ASSERT_EQ(back.fields.size(), 1u);
    EXPECT_EQ(back.fields[0].data, std::string(16, 'a'));
    EXPECT_FALSE(CTestFrontCodec::DecodeWevo(wevo.substr(0, wevo.size() - 1), &back));
}

TEST(TestFrontCodec, XmpUnits)
{
    EXPECT_EQ(CTestFrontCodec::EncodeKeepAlive(), Bytes({0, 2, 0, 0, 5, 0}));
    EXPECT_EQ(CTestFrontCodec::EncodeHeartbeatInterval(39), Bytes({0, 6, 0, 0, 7, 4, 0, 0, 0, 0x27}));
    TTestXmpUnit unit;
    std::string full = CTestFrontCodec::EncodeXmpUnit(2, std::string(4096, 'x'));
    EXPECT_EQ(CTestFrontCodec::DecodeXmpUnit(full.data(), full.size(), &unit), 4100);
    EXPECT_EQ(CTestFrontCodec::DecodeXmpUnit(full.data(), 3, &unit), 0);
    EXPECT_EQ(CTestFrontCodec::DecodeXmpUnit(full.data(), 2000, &unit), 0);
    EXPECT_EQ(CTestFrontCodec::DecodeXmpUnit("\x02\x00\x10\x01", 4, &unit), -1);
    EXPECT_EQ(CTestFrontCodec::DecodeXmpUnit("\x02\x01\x00\x00", 4, &unit), -1);
    std::string hb = CTestFrontCodec::EncodeHeartbeatInterval(7);
    ASSERT_EQ(CTestFrontCodec::DecodeXmpUnit(hb.data(), hb.size(), &unit), 10);
    EXPECT_EQ(unit.tag, 7);
    EXPECT_EQ(CTestFrontCodec::GetU32(unit.extData.data()), 7u);
    // A coded data unit decodes back to the package.
    std::string wevo = CTestFrontCodec::EncodeWevo(TTestPackage().Add(0x12, std::string(300, '\0')));
    std::string coded = CTestFrontCodec::EncodeDataUnit(wevo, CTestFrontCodec::METHOD_ZERORUN);
    EXPECT_LT(coded.size(), wevo.size());
    ASSERT_GT(CTestFrontCodec::DecodeXmpUnit(coded.data(), coded.size(), &unit), 0);
    EXPECT_EQ(unit.content[1], 3);
    std::string back;
    ASSERT_TRUE(CTestFrontCodec::DecodeCompressUnit(unit.content, &back));
    EXPECT_EQ(back, wevo);
}

// A data unit is the XMP unit of the compression header and the payload:
// plain, coded, or plain again when the coded form would not fit a unit.
TEST(TestFrontCodec, DataUnitsFrameThePayloadWhole)
{
    struct Case
    {
        const char* name;
        std::string wevo;
        int method;
        bool coded;
    } cases[] = {
        {"plain", Bytes({0x11, 0, 0, 0xE7, 0x42}), CTestFrontCodec::METHOD_PLAIN, false},
        {"coded", Bytes({0x11, 0, 0, 0xE7, 0x42}), CTestFrontCodec::METHOD_ZERORUN, true},
        {"coded, every byte escaped", std::string(2047, '\xE5'), CTestFrontCodec::METHOD_ZERORUN, true},
        {"coded form too long: plain", std::string(2048, '\xE5'), CTestFrontCodec::METHOD_ZERORUN, false},
        {"empty", std::string(), CTestFrontCodec::METHOD_ZERORUN, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string payload = c.coded ? CTestFrontCodec::ZeroRunEncode(c.wevo) : c.wevo;
        std::string expected = CTestFrontCodec::EncodeXmpUnit(2, Bytes({1, c.coded ? 3 : 0}) + payload);
        EXPECT_EQ(CTestFrontCodec::EncodeDataUnit(c.wevo, c.method), expected);
    }
}
