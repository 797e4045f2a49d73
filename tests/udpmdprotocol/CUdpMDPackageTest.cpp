// The UDP market-data text records, byte for byte: the writers against the
// exact datagrams, the readers on well-formed, longest and malformed
// records.

#include "ZEBFieldStructs.h"
#include "udpmdprotocol/CUdpMDPackage.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// {60} and {FF} in the text stand for the single bytes 0x60 and 0xFF.
std::string Bytes(std::string text)
{
    // Each marker is replaced until none is left. The byte put in its place is never '{', so no
    // new marker can form and the loop ends. For example "{60}7^" becomes the three bytes 0x60,
    // '7', '^'.
    for (const auto& pair :
         {std::make_pair(std::string("{60}"), '\x60'), std::make_pair(std::string("{FF}"), '\xFF')}) {
        size_t at;
        while ((at = text.find(pair.first)) != std::string::npos)
            text.replace(at, pair.first.size(), 1, pair.second);
    }
    return text;
}

// The depth record for ExampleDepth as the writer must produce it: the 0x60 tag and the sequence
// number 7, then each member followed by '^', doubles with three decimals, a lone 0xFF for each
// DBL_MAX member, and '~' to close. Its five markers each shrink to one byte, which leaves 147
// bytes.
const char* const kExampleDepth =
    "{60}7^XY2409C100^0.125^0.130^0.128^2150.000^0.127^0.131^0.120^345^43125.000^2210.000^{FF}^{FF}^"
    "10:15:30^500^0.124^10^0.126^12^EX1^0.250^0.005^{FF}^{FF}^20240910^~";

// Zero-filled first, so the members the record does not carry, such as TradingDay, ExchangeInstID
// and the deeper book levels, are zero. The whole structure can then be compared with memcmp after
// a round trip.
CZEBDepthMarketDataField ExampleDepth()
{
    CZEBDepthMarketDataField f;
    memset(&f, 0, sizeof(f));
    strcpy(f.InstrumentID, "XY2409C100");
    strcpy(f.ExchangeID, "EX1");
    f.LastPrice = 0.125;
    f.PreSettlementPrice = 0.13;
    f.PreClosePrice = 0.128;
    f.PreOpenInterest = 2150;
    f.OpenPrice = 0.127;
    f.HighestPrice = 0.131;
    f.LowestPrice = 0.12;
    f.Volume = 345;
    f.Turnover = 43125;
    f.OpenInterest = 2210;
    f.ClosePrice = DBL_MAX;
    f.SettlementPrice = DBL_MAX;
    strcpy(f.UpdateTime, "10:15:30");
    f.UpdateMillisec = 500;
    f.BidPrice1 = 0.124;
    f.BidVolume1 = 10;
    f.AskPrice1 = 0.126;
    f.AskVolume1 = 12;
    f.UpperLimitPrice = 0.25;
    f.LowerLimitPrice = 0.005;
    f.PreDelta = DBL_MAX;
    f.CurrDelta = DBL_MAX;
    strcpy(f.ActionDay, "20240910");
    return f;
}

// Zero-filled so the bytes behind each terminator are zero too, because the for-quote round trip
// compares the whole structure with memcmp.
CZEBForQuoteRspField ExampleForQuote()
{
    CZEBForQuoteRspField f;
    memset(&f, 0, sizeof(f));
    strcpy(f.TradingDay, "20240910");
    strcpy(f.InstrumentID, "XY2409C100");
    strcpy(f.ForQuoteSysID, "FQ0001");
    strcpy(f.ForQuoteTime, "10:15:31");
    strcpy(f.ActionDay, "20240910");
    strcpy(f.ExchangeID, "EX1");
    return f;
}

// A package laid over a copy of the bytes, as a received datagram is.
class CRecord
{
public:
    // The package points into m_bytes instead of holding its own copy, so m_bytes must outlive it.
    // It is declared first and is therefore destroyed last. An empty string gives the package a
    // null pointer and length 0.
    explicit CRecord(const std::string& bytes) : m_bytes(bytes)
    {
        m_package.SetData(m_bytes.empty() ? nullptr : &m_bytes[0], static_cast<int>(m_bytes.size()));
    }
    CUdpMDPackage* operator->() { return &m_package; }
    CUdpMDPackage* Get() { return &m_package; }

private:
    std::string m_bytes;
    CUdpMDPackage m_package;
};

// A failed write returns -1. Turning that into an empty string keeps it from being cast to a huge
// size_t length, so the comparison simply fails.
std::string Written(CUdpMDPackage& package, int length)
{
    return length > 0 ? std::string(package.Address(), static_cast<size_t>(length)) : std::string();
}

// Fills every member with a marker, to see which ones a reader leaves alone.
CZEBDepthMarketDataField Marked()
{
    // Every byte becomes 0x41 ('A'). TradingDay and ExchangeInstID get a terminator so
    // EXPECT_STREQ can read them, and three members get plain values so the test can check that
    // the depth reader leaves uncarried members as they were.
    CZEBDepthMarketDataField f;
    memset(&f, 0x41, sizeof(f));
    f.TradingDay[8] = '\0';
    f.ExchangeInstID[30] = '\0';
    f.BidPrice2 = 77.5;
    f.BidVolume5 = 55;
    f.AveragePrice = 66.25;
    return f;
}

} // namespace

TEST(UdpMDPackage, DepthMarketDataWorkedExampleByteForByte)
{
    CUdpMDPackage package;
    package.AllocateMax(1024, 0);
    CZEBDepthMarketDataField f = ExampleDepth();
    int number = 7;
    // Returns the record's length, or -1 when the record does not fit the buffer, as the later
    // tests show.
    int length = package.MakeDepthMarketData(&number, &f);
    std::string expected = Bytes(kExampleDepth);
    ASSERT_EQ(147u, expected.size());
    EXPECT_EQ(147, length);
    EXPECT_EQ(expected, Written(package, length));
    EXPECT_EQ('\0', package.Address()[length]); // behind the record, outside the data
    EXPECT_EQ(UDPMD_DEPTH_MARKET_DATA, package.GetPackageType());

    // The reader works on its own copy of the expected bytes, not on the writer's buffer, so the
    // text alone has to carry every value.
    CRecord record(expected);
    CZEBDepthMarketDataField read = Marked();
    int readNumber = -1;
    EXPECT_EQ(0, record->ReadDepthMarketData(&readNumber, &read));
    EXPECT_EQ(7, readNumber);
    CZEBDepthMarketDataField want = ExampleDepth();
    // Members the record does not carry keep what the caller had.
    CZEBDepthMarketDataField marked = Marked();
    // TradingDay and ExchangeInstID are not in the record, so the values to expect are the marker
    // bytes the reader started with, not ExampleDepth's zeros.
    memcpy(want.TradingDay, marked.TradingDay, sizeof(want.TradingDay));
    memcpy(want.ExchangeInstID, marked.ExchangeInstID, sizeof(want.ExchangeInstID));
    EXPECT_STREQ(want.InstrumentID, read.InstrumentID);
    EXPECT_STREQ(want.ExchangeID, read.ExchangeID);
    EXPECT_STREQ(want.UpdateTime, read.UpdateTime);
    EXPECT_STREQ(want.ActionDay, read.ActionDay);
    EXPECT_STREQ(want.TradingDay, read.TradingDay);
    EXPECT_STREQ(want.ExchangeInstID, read.ExchangeInstID);
    // Exact equality holds because each three-decimal text converts to the same double as the
    // literal. For example, 0.13 is written "0.130", which parses to the double nearest 0.13, the
    // same one the literal gives.
    EXPECT_EQ(0.125, read.LastPrice);
    EXPECT_EQ(0.13, read.PreSettlementPrice);
    EXPECT_EQ(0.128, read.PreClosePrice);
    EXPECT_EQ(2150.0, read.PreOpenInterest);
    EXPECT_EQ(0.127, read.OpenPrice);
    EXPECT_EQ(0.131, read.HighestPrice);
    EXPECT_EQ(0.12, read.LowestPrice);
    EXPECT_EQ(345, read.Volume);
    EXPECT_EQ(43125.0, read.Turnover);
    EXPECT_EQ(2210.0, read.OpenInterest);
    // A lone 0xFF field reads back as DBL_MAX, so these members survive the round trip.
    EXPECT_EQ(DBL_MAX, read.ClosePrice);
    EXPECT_EQ(DBL_MAX, read.SettlementPrice);
    EXPECT_EQ(500, read.UpdateMillisec);
    EXPECT_EQ(0.124, read.BidPrice1);
    EXPECT_EQ(10, read.BidVolume1);
    EXPECT_EQ(0.126, read.AskPrice1);
    EXPECT_EQ(12, read.AskVolume1);
    EXPECT_EQ(0.25, read.UpperLimitPrice);
    EXPECT_EQ(0.005, read.LowerLimitPrice);
    EXPECT_EQ(DBL_MAX, read.PreDelta);
    EXPECT_EQ(DBL_MAX, read.CurrDelta);
    // The deeper book levels and AveragePrice are not in the record and keep the values Marked
    // gave them.
    EXPECT_EQ(77.5, read.BidPrice2);
    EXPECT_EQ(55, read.BidVolume5);
    EXPECT_EQ(66.25, read.AveragePrice);
}

TEST(UdpMDPackage, ForQuoteWorkedExampleByteForByte)
{
    CUdpMDPackage package;
    package.AllocateMax(1024, 0);
    CZEBForQuoteRspField f = ExampleForQuote();
    int length = package.MakeForQuote(&f);
    // The '#' tag, then TradingDay, InstrumentID, ForQuoteSysID, ForQuoteTime, ActionDay and
    // ExchangeID, each followed by '^', then '~': 1 + 9 + 11 + 7 + 9 + 9 + 4 + 1 = 51 bytes.
    const std::string expected = "#20240910^XY2409C100^FQ0001^10:15:31^20240910^EX1^~";
    ASSERT_EQ(51u, expected.size());
    EXPECT_EQ(51, length);
    EXPECT_EQ(expected, Written(package, length));
    EXPECT_EQ(UDPMD_FOR_QUOTE, package.GetPackageType());

    CRecord record(expected);
    CZEBForQuoteRspField read;
    // The reader starts from 0x41 filler. A memcmp match with the zero-filled source shows it
    // writes each member over its whole width, not only up to the terminator.
    memset(&read, 0x41, sizeof(read));
    EXPECT_EQ(0, record->ReadForQuote(&read));
    EXPECT_EQ(0, memcmp(&f, &read, sizeof(f))); // zero-filled members included
}

TEST(UdpMDPackage, LoginRecords)
{
    CUdpMDPackage package;
    package.AllocateMax(1024, 0);
    int number = 42;
    int length = package.MakeLoginRequest(&number);
    const std::string request("\x60\x30\x78\x30\x30\x30\x30\x33\x30\x30\x30\x34\x32\x7E", 14);
    EXPECT_EQ(14, length);
    EXPECT_EQ(request, Written(package, length));
    EXPECT_EQ(UDPMD_LOGIN_REQUEST, package.GetPackageType());
    // GetLoginNumber reads the number back out of the request just written.
    EXPECT_EQ(42, package.GetLoginNumber());

    // The response carries the same number after its own tag, but GetLoginNumber gives 0 for it.
    length = package.MakeLoginResponse(&number);
    EXPECT_EQ("`0x0000300142~", Written(package, length));
    EXPECT_EQ(UDPMD_LOGIN_RESPONSE, package.GetPackageType());
    EXPECT_EQ(0, package.GetLoginNumber());

    struct Case
    {
        int number;
        const char* text;
    };
    // Unlike WriteInt, the login number is written in plain decimal with its sign, so negative
    // values and INT32_MAX appear in full and come back unchanged. The record is the 11-byte tag,
    // the digits and '~'; for example, 0 gives 13 bytes.
    for (const Case& c : {Case{0, "`0x000030000~"}, Case{-7, "`0x00003000-7~"},
                          Case{INT32_MIN, "`0x00003000-2147483648~"}, Case{INT32_MAX, "`0x000030002147483647~"}}) {
        length = package.MakeLoginRequest(&c.number);
        EXPECT_EQ(c.text, Written(package, length));
        EXPECT_EQ(c.number, package.GetLoginNumber());
    }

    // A buffer that holds the record but not the zero behind it.
    CUdpMDPackage exact;
    // Fourteen bytes take the 14-byte request exactly. With one byte less the writer returns -1
    // and leaves Length at 0, and a package that was never allocated fails the same way.
    exact.AllocateMax(14, 0);
    EXPECT_EQ(14, exact.MakeLoginRequest(&number));
    CUdpMDPackage tight;
    tight.AllocateMax(13, 0);
    EXPECT_EQ(-1, tight.MakeLoginRequest(&number));
    EXPECT_EQ(0, tight.Length());
    CUdpMDPackage none;
    EXPECT_EQ(-1, none.MakeLoginRequest(&number));
}

TEST(UdpMDPackage, RecordTypeFollowsTheFirstBytes)
{
    struct Case
    {
        std::string bytes;
        int type;
    };
    // The type comes from the leading bytes alone. '#' gives a for-quote. '`' gives depth unless
    // it is followed by the whole login tag ending in '0' (request) or '1' (response), and that
    // tag needs no '~' after it. Any other first byte, a leading zero byte, or no bytes at all
    // give 0.
    const Case cases[] = {
        {"`0x00003000", UDPMD_LOGIN_REQUEST},
        {"`0x00003001~", UDPMD_LOGIN_RESPONSE},
        {"`0x00003002~", UDPMD_DEPTH_MARKET_DATA}, // the tag's last digit changed
        {"`0x0000300", UDPMD_DEPTH_MARKET_DATA},   // shorter than a tag
        {std::string("\x60\x7E\x00", 3), UDPMD_DEPTH_MARKET_DATA},
        {"`", UDPMD_DEPTH_MARKET_DATA},
        {"#", UDPMD_FOR_QUOTE},
        {"#0x00003000", UDPMD_FOR_QUOTE},
        {"0x00003000", 0},
        {"x`", 0},
        {std::string("\0`", 2), 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        CRecord record(c.bytes);
        EXPECT_EQ(c.type, record->GetPackageType());
        // Only a login request yields a login number, and every other record here gives 0. The
        // request case is skipped because its tag is followed by no number.
        EXPECT_EQ(0, c.type == UDPMD_LOGIN_REQUEST ? 0 : record->GetLoginNumber());
    }
    CUdpMDPackage empty;
    // A package that was never given data reports type 0.
    EXPECT_EQ(0, empty.GetPackageType());
    EXPECT_EQ(2, empty.GetActiveID());
}

TEST(UdpMDPackage, NumberFieldsAreWrittenExactly)
{
    struct IntCase
    {
        int value;
        std::string field;
    };
    // WriteInt writes a lone 0xFF for negative values such as -1, -5 and INT32_MIN, and for
    // 2147483647. It writes digits for 0, 345 and 2147483646. Because 0xFF reads back as
    // 0x7FFFFFFF, a negative number does not survive a round trip.
    const IntCase ints[] = {{0, "0^"},
                            {-5, "\xFF^"},
                            {-1, "\xFF^"},
                            {INT32_MIN, "\xFF^"},
                            {2147483647, "\xFF^"},
                            {2147483646, "2147483646^"},
                            {345, "345^"}};
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.value);
        CUdpMDPackage package;
        package.AllocateMax(64, 0);
        package.SetData(package.Reset(), 0);
        ASSERT_GT(package.WriteInt(&c.value), 0);
        EXPECT_EQ(c.field, std::string(package.Address(), package.Length()));
    }

    struct DoubleCase
    {
        double value;
        std::string field;
    };
    // DBL_MAX, +infinity and NaN all become 0xFF, while -infinity is written as text. Other values
    // get exactly three decimals, rounded from the double's binary value rather than its decimal
    // literal, so 0.0005 rounds up and 1.0005 down. -0.0 keeps its sign, and 1e15 is written in
    // full digits with no exponent.
    const DoubleCase doubles[] = {{DBL_MAX, "\xFF^"},
                                  {std::numeric_limits<double>::infinity(), "\xFF^"},
                                  {std::numeric_limits<double>::quiet_NaN(), "\xFF^"},
                                  {0.0004, "0.000^"},
                                  {0.0005, "0.001^"}, // just above a half in binary
                                  {1.0005, "1.000^"}, // just below
                                  {0.0625, "0.062^"}, // an exact half: to even
                                  {-1.5, "-1.500^"},
                                  {-0.0, "-0.000^"},
                                  {0.13, "0.130^"},
                                  {1e15, "1000000000000000.000^"},
                                  {123456789.987654, "123456789.988^"},
                                  {-std::numeric_limits<double>::infinity(), "-inf^"}};
    for (const DoubleCase& c : doubles) {
        SCOPED_TRACE(c.field);
        CUdpMDPackage package;
        package.AllocateMax(64, 0);
        package.SetData(package.Reset(), 0);
        ASSERT_GT(package.WriteDouble(&c.value), 0);
        EXPECT_EQ(c.field, std::string(package.Address(), package.Length()));
    }

    // The largest finite doubles are written whole (313 characters) or not
    // at all, never beyond the buffer.
    double huge = std::nextafter(DBL_MAX, 0.0);
    CUdpMDPackage big;
    big.AllocateMax(400, 0);
    big.SetData(big.Reset(), 0);
    int n = big.WriteDouble(&huge);
    ASSERT_GT(n, 300);
    EXPECT_EQ(".000^", std::string(big.Address() + n - 5, 5));
    // In a 100-byte buffer the field cannot fit, so the writer returns -1 and leaves Length at 0
    // rather than writing part of it.
    CUdpMDPackage small;
    small.AllocateMax(100, 0);
    small.SetData(small.Reset(), 0);
    EXPECT_EQ(-1, small.WriteDouble(&huge));
    EXPECT_EQ(0, small.Length());
}

TEST(UdpMDPackage, FieldReadersFollowTheFieldRules)
{
    // Byte positions: 0 is the tag, 1 and 3 hold 0xFF, "12" starts at 5, "-3.5" at 8, an empty
    // field sits at 13, "abc" at 14, '~' at 17 and "9^" at 18. Each reader returns one field and
    // moves the position past its '^': 1 to 3, 3 to 5, 5 to 8, 8 to 13, and 13 to 14.
    CRecord record(std::string("`\xFF^\xFF^12^-3.5^^abc~9^", 20));
    int p = 1;
    EXPECT_EQ(0x7FFFFFFF, record->ReadInt(&p));
    EXPECT_EQ(3, p);
    EXPECT_EQ(DBL_MAX, record->ReadDouble(&p));
    EXPECT_EQ(5, p);
    EXPECT_EQ(12, record->ReadInt(&p));
    EXPECT_EQ(-3.5, record->ReadDouble(&p));
    EXPECT_EQ("", record->ReadString(&p)); // an empty field
    EXPECT_EQ(14, p);
    // Not ended by '^': empty, and the position stays at the '~'.
    EXPECT_EQ("", record->ReadString(&p));
    EXPECT_EQ(17, p);
    // Once the position is on '~', every reader returns 0 or an empty text without moving, so the
    // "9^" after the '~' is never reached.
    EXPECT_EQ(0, record->ReadInt(&p));
    EXPECT_EQ(0.0, record->ReadDouble(&p));
    EXPECT_EQ(17, p);

    // The end of the data counts as a '~'; an absent number at the very end
    // leaves the position at the end.
    CRecord cut(std::string("`12^\xFF", 5));
    // "12" is read with the position moving from 1 to 4. The 0xFF at 4 is the last byte, yet it
    // still reads as 0x7FFFFFFF and leaves the position at 5, the data's length. Positions beyond
    // the data or below zero give 0 or an empty text.
    p = 1;
    EXPECT_EQ(12, cut->ReadInt(&p));
    EXPECT_EQ(0x7FFFFFFF, cut->ReadInt(&p));
    EXPECT_EQ(5, p);
    EXPECT_EQ(0, cut->ReadInt(&p));
    p = 1000;
    EXPECT_EQ("", cut->ReadString(&p));
    p = -4;
    EXPECT_EQ(0, cut->ReadInt(&p));

    // A zero byte ends a field like '~'.
    CRecord zero(std::string("`ab\0cd^", 7));
    // The zero byte at position 3 stops "ab" before any '^', so the text is empty and the position
    // stays on the zero, just as it would on a '~'.
    p = 1;
    EXPECT_EQ("", zero->ReadString(&p));
    EXPECT_EQ(3, p);

    // A text of more than 511 characters is cut to 511.
    CRecord longText("`" + std::string(600, 'z') + "^~");
    // The 600 'z's start at 1 and the '^' is at 601. The reader returns the first 511 but still
    // moves past the whole field, to 602.
    p = 1;
    EXPECT_EQ(std::string(511, 'z'), longText->ReadString(&p));
    EXPECT_EQ(602, p);
}

TEST(UdpMDPackage, NumberTextsConvertLikeTheRuntimeInAnyLocale)
{
    struct IntCase
    {
        const char* text;
        int value;
    };
    // ParseInt follows the runtime's text-to-int rules. Leading blanks and a sign are accepted,
    // reading stops at the first non-digit, and values past the int range clamp to INT32_MAX or
    // INT32_MIN.
    const IntCase ints[] = {{"", 0},
                            {"abc", 0},
                            {"  +12abc", 12},
                            {"-0", 0},
                            {"\t-42", -42},
                            {"2147483647", 2147483647},
                            {"2147483648", INT32_MAX},
                            {"99999999999999999999", INT32_MAX},
                            {"-2147483648", INT32_MIN},
                            {"-99999999999", INT32_MIN},
                            {"1.9", 1}};
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.value, CUdpMDPackage::ParseInt(c.text, static_cast<int>(strlen(c.text))));
    }
    // Only the first 63 characters count.
    std::string digits = std::string(62, '0') + "12";
    // Sixty-two zeros and "12" make 64 characters. The first 63 end with the "1", so the result is
    // 1 rather than 12.
    EXPECT_EQ(1, CUdpMDPackage::ParseInt(digits.c_str(), static_cast<int>(digits.size())));

    // Each text is checked against strtod on the same text, so hexadecimal, exponents, infinity,
    // NaN, long digit runs and texts holding no number all have to match. A NaN is only checked
    // for being NaN, and the sign bit is compared so "-0.000" stays negative zero.
    const char* doubles[] = {"0.125",
                             "2150.000",
                             "-0.000",
                             " \t3.5x",
                             "+.5",
                             "5.",
                             "1e3",
                             "-2.5E-2",
                             "0x1p4",
                             "inf",
                             "-nan",
                             "",
                             ".",
                             "-",
                             "abc",
                             "12345678901234567890.123",
                             "1.2e",
                             "0.00000000000000000000001",
                             "9007199254740993",
                             "0.1000000000000000055511151231257827"};
    for (int round = 0; round < 2; round++) {
        for (const char* text : doubles) {
            SCOPED_TRACE(text);
            double want = strtod(text, nullptr);
            double got = CUdpMDPackage::ParseDouble(text, static_cast<int>(strlen(text)));
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got));
            } else {
                EXPECT_EQ(want, got);
                EXPECT_EQ(std::signbit(want), std::signbit(got));
            }
        }
        // The reference above is the C locale's; the conversions themselves
        // do not follow the process locale. Repeat under one whose decimal
        // point is a comma, where the machine has one.
        if (round == 0) {
            // If one of these locales is installed, LC_NUMERIC switches to it. WriteDouble must
            // still write '.' and ParseDouble must still read "0.125" there. The locale is set
            // back to "C" before leaving so later tests convert as usual. Without such a locale
            // these checks are skipped.
            const char* commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
            bool found = false;
            for (const char* name : commaLocales) {
                if (setlocale(LC_NUMERIC, name) != nullptr) {
                    found = true;
                    break;
                }
            }
            if (!found)
                break;
            CUdpMDPackage package;
            package.AllocateMax(64, 0);
            package.SetData(package.Reset(), 0);
            double v = 0.125;
            package.WriteDouble(&v);
            EXPECT_EQ("0.125^", std::string(package.Address(), package.Length()));
            EXPECT_EQ(0.125, CUdpMDPackage::ParseDouble("0.125", 5));
            setlocale(LC_NUMERIC, "C");
            break;
        }
    }
}

TEST(UdpMDPackage, DepthReaderStoresValuesAsTheStructuresHoldThem)
{
    // Tiny and negative-zero prices become 0.0; texts are cut to their
    // character counts; an empty text gives an empty member.
    std::string record = "`1^" + std::string(35, 'I') +
                         "^0.0000000001^-0.0^-0.0000000009^0.000000001^1^2^3^4^5^6^7^8^123456789^9^10^11^12^13^"
                         "EXCHANGE99^14^15^16^17^^~";
    // The fields in order: number 1, a 35-character instrument, then 1e-10, -0.0, -9e-10 and 1e-9
    // for the first four prices. Then 1 to 8 fill OpenPrice through SettlementPrice, "123456789"
    // is UpdateTime, 9 to 13 fill UpdateMillisec through AskVolume1, and "EXCHANGE99", 14 to 17
    // and an empty ActionDay follow.
    CRecord r(record);
    CZEBDepthMarketDataField f = Marked();
    int number = 0;
    r->ReadDepthMarketData(&number, &f);
    EXPECT_EQ(1, number);
    EXPECT_EQ(std::string(30, 'I'), f.InstrumentID);
    // A price smaller in size than 0.000000001 is stored as 0.0, and -0.0 as +0.0, so 1e-10 and
    // -9e-10 both become 0.0.
    EXPECT_EQ(0.0, f.LastPrice);
    EXPECT_EQ(0.0, f.PreSettlementPrice);
    EXPECT_FALSE(std::signbit(f.PreSettlementPrice));
    EXPECT_EQ(0.0, f.PreClosePrice);
    EXPECT_EQ(0.000000001, f.PreOpenInterest); // the bound itself is kept
    EXPECT_STREQ("12345678", f.UpdateTime);
    EXPECT_STREQ("EXCHANGE", f.ExchangeID);
    EXPECT_STREQ("", f.ActionDay);
    // The instrument is cut to 30 characters, and the rest of the member is zero-filled rather
    // than left holding the marker bytes.
    for (size_t i = 0; i < sizeof(f.InstrumentID); i++)
        EXPECT_EQ(i < 30 ? 'I' : '\0', f.InstrumentID[i]);
    EXPECT_EQ(0, memcmp(f.ActionDay, "\0\0\0\0\0\0\0\0\0", sizeof(f.ActionDay)));
}

TEST(UdpMDPackage, LongestFieldsRoundTrip)
{
    CZEBDepthMarketDataField f = ExampleDepth();
    // Each text member is filled to its longest: 30 characters for InstrumentID and 8 for the
    // others. 2147483646, the largest int WriteInt writes in digits, is used for the counts and
    // the number.
    memset(f.InstrumentID, 'A', 30);
    f.InstrumentID[30] = '\0';
    memcpy(f.UpdateTime, "23:59:59", 9);
    memcpy(f.ExchangeID, "EXCHANGE", 9);
    memcpy(f.ActionDay, "20991231", 9);
    f.Volume = 2147483646;
    f.UpdateMillisec = 999;
    f.BidVolume1 = 2147483646;
    f.AskVolume1 = 0;
    // Each of these has at most three decimals and few enough digits that its three-decimal text
    // converts back to the same double, so memcmp can compare the whole structure.
    f.LastPrice = 999999999999.999;
    f.Turnover = 123456789012.5;
    f.OpenPrice = -999999999.125;
    int number = 2147483646;
    CUdpMDPackage package;
    package.AllocateMax(1024, 0);
    int length = package.MakeDepthMarketData(&number, &f);
    ASSERT_GT(length, 0);
    // The record starts with the 1-byte tag and "2147483646^" (12 bytes). Then come the 30 'A's
    // and '^' (31 bytes) and LastPrice as "999999999999.999^" (17 bytes).
    EXPECT_EQ(Bytes("{60}2147483646^" + std::string(30, 'A') + "^999999999999.999^"),
              std::string(package.Address(), 12 + 31 + 17));

    CRecord record(std::string(package.Address(), static_cast<size_t>(length)));
    CZEBDepthMarketDataField read;
    memset(&read, 0, sizeof(read));
    int readNumber = 0;
    record->ReadDepthMarketData(&readNumber, &read);
    EXPECT_EQ(number, readNumber);
    // read starts zeroed and ExampleDepth is zero-filled, so the uncarried members match as well
    // and one memcmp checks every member.
    EXPECT_EQ(0, memcmp(&f, &read, sizeof(f)));

    // A member filled to its width without a terminator is written only up
    // to its width and read back cut to its character count.
    memset(f.InstrumentID, 'B', sizeof(f.InstrumentID));
    // With all 31 bytes of InstrumentID set to 'B' and no terminator, the writer stops at the
    // member's width. It writes 31 'B's and a '^' right after the 12-byte prefix.
    length = package.MakeDepthMarketData(&number, &f);
    ASSERT_GT(length, 0);
    EXPECT_EQ(std::string(31, 'B') + "^", std::string(package.Address() + 12, 32));
    CRecord full(std::string(package.Address(), static_cast<size_t>(length)));
    full->ReadDepthMarketData(&readNumber, &read);
    // Reading cuts the text back to the 30 characters the member holds next to its terminator.
    EXPECT_EQ(std::string(30, 'B'), read.InstrumentID);

    // A record that does not fit the buffer is not written at all.
    CUdpMDPackage small;
    // This record is longer than 100 bytes, so nothing is written and Length stays 0.
    small.AllocateMax(100, 0);
    EXPECT_EQ(-1, small.MakeDepthMarketData(&number, &f));
    EXPECT_EQ(0, small.Length());
}

TEST(UdpMDPackage, MalformedDepthRecordsReadAsFarAsTheyGo)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        int number;
        const char* instrument;
        double lastPrice;
        int volume;
        double turnover;
        const char* actionDay;
    };
    const std::string example = Bytes(kExampleDepth);
    // The record cut after field 10 by a '~'.
    std::string cutAfter10 = example.substr(0, example.find("43125.000")) + "~";
    // The depth reader returns 0 in every case. It fills members in record order until a field
    // fails to end in '^', and from there on each member checked is 0 or empty, such as CurrDelta,
    // AskVolume1 and ExchangeID. In "`7~XY^1^" the number meets '~' first, so all are zero. A
    // 70-digit number is read from its first 63 digits and clamps to INT32_MAX. Sixty-four zeros
    // and "5" read as 0.0 because the "5" lies past the 63rd character.
    const Case cases[] = {
        {"cut after field 10", cutAfter10, 7, "XY2409C100", 0.125, 345, 0.0, ""},
        {"tag only", "`", 0, "", 0.0, 0, 0.0, ""},
        {"no field ends", "`7~XY^1^", 0, "", 0.0, 0, 0.0, ""},
        {"no terminator at all", "`7^XY2409", 7, "", 0.0, 0, 0.0, ""},
        {"absent number as last byte", std::string("`\xFF", 2), 0x7FFFFFFF, "", 0.0, 0, 0.0, ""},
        {"zero byte inside", std::string("`7^XY\0Z^0.5^", 12), 7, "", 0.0, 0, 0.0, ""},
        {"letters for numbers", "`x^XY^y^z^^^^^^q^~", 0, "XY", 0.0, 0, 0.0, ""},
        {"number longer than 63", "`" + std::string(70, '1') + "^XY^" + std::string(64, '0') + "5^~", INT32_MAX, "XY",
         0.0, 0, 0.0, ""},
        {"garbage bytes", std::string("`\xFF\x80^\xFE\xFF^\xFF^^^", 11), 0x7FFFFFFF, "", 0.0, 0, 0.0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecord record(c.bytes);
        CZEBDepthMarketDataField f = Marked();
        int number = -1;
        EXPECT_EQ(0, record->ReadDepthMarketData(&number, &f));
        EXPECT_EQ(c.number, number);
        EXPECT_STREQ(c.instrument, f.InstrumentID);
        EXPECT_EQ(c.lastPrice, f.LastPrice);
        EXPECT_EQ(c.volume, f.Volume);
        EXPECT_EQ(c.turnover, f.Turnover);
        EXPECT_EQ(0.0, f.CurrDelta);
        EXPECT_EQ(0, f.AskVolume1);
        EXPECT_STREQ(c.actionDay, f.ActionDay);
        EXPECT_STREQ("", f.ExchangeID);
        EXPECT_EQ(77.5, f.BidPrice2); // not carried: untouched
    }
    // A record with no data at all.
    CUdpMDPackage nothing;
    // A package with no data reads as an empty record: the number becomes 0 and the quote's
    // ExchangeID is emptied.
    CZEBDepthMarketDataField f = Marked();
    int number = -1;
    EXPECT_EQ(0, nothing.ReadDepthMarketData(&number, &f));
    EXPECT_EQ(0, number);
    CZEBForQuoteRspField q;
    memset(&q, 0x41, sizeof(q));
    EXPECT_EQ(0, nothing.ReadForQuote(&q));
    EXPECT_STREQ("", q.ExchangeID);
}

TEST(UdpMDPackage, MalformedForQuoteRecords)
{
    struct Case
    {
        std::string bytes;
        const char* tradingDay;
        const char* instrument;
        const char* sysId;
        const char* exchange;
    };
    // Texts are cut to each member's character count: TradingDay and ExchangeID to 8, InstrumentID
    // to 30, ForQuoteSysID to 20. A '~' inside a field stops reading there, and "EX" with no '^'
    // after it gives an empty ExchangeID.
    const Case cases[] = {
        {"#20240910^XY^FQ^10:00:00^20240910^EX^~", "20240910", "XY", "FQ", "EX"},
        {"#2024091012345^" + std::string(40, 'I') + "^" + std::string(25, 'S') + "^^^EXCHANGE12^~", "20240910",
         "IIIIIIIIIIIIIIIIIIIIIIIIIIIIII", "SSSSSSSSSSSSSSSSSSSS", "EXCHANGE"},
        {"#20240910^XY~FQ^", "20240910", "", "", ""},
        {"#", "", "", "", ""},
        {"#^^^^^EX", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        CRecord record(c.bytes);
        CZEBForQuoteRspField q;
        memset(&q, 0x41, sizeof(q));
        EXPECT_EQ(0, record->ReadForQuote(&q));
        EXPECT_STREQ(c.tradingDay, q.TradingDay);
        EXPECT_STREQ(c.instrument, q.InstrumentID);
        EXPECT_STREQ(c.sysId, q.ForQuoteSysID);
        EXPECT_STREQ(c.exchange, q.ExchangeID);
        // In each case ExchangeID's last byte is zero, so the 0x41 filler never shows through.
        EXPECT_EQ('\0', q.ExchangeID[8]);
    }
}
