// The zero-run code and the compression layer's send and receive paths.

#include "channelprotocol/ProtocolTestSupport.h"

#include "compressprotocol/CCompressPackage.h"
#include "compressprotocol/CCompressProtocol.h"
#include "compressprotocol/CompressUtil.h"

#include "support/SecretRuns.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace prototest;
using namespace kqtest;

namespace {

// Encodes in with ZeroRunEncode into an area of capacity bytes. n carries the capacity in and the
// written count out, so the returned bytes are whatever was written even when the call fails.
// result, when given, receives the return code.
Bytes Encode(const Bytes& in, unsigned int capacity = 100000, int* result = nullptr)
{
    std::vector<char> out(capacity + 1);
    unsigned int n = capacity;
    int r = ZeroRunEncode(in.data(), static_cast<unsigned int>(in.size()), out.data(), &n);
    if (result != nullptr)
        *result = r;
    return Bytes(out.data(), n);
}

// Decodes in and expects success for any input, checking that the reported length never exceeds
// capacity.
Bytes Decode(const Bytes& in, unsigned int capacity = 100000)
{
    // Exactly capacity bytes (one for an area of none, so that it exists), so
    // that a write past them is caught under AddressSanitizer.
    std::vector<char> out(capacity > 0 ? capacity : 1);
    unsigned int n = capacity;
    EXPECT_EQ(0, ZeroRunDecode(reinterpret_cast<const unsigned char*>(in.data()), static_cast<unsigned int>(in.size()),
                               out.data(), &n));
    EXPECT_LE(n, capacity);
    return Bytes(out.data(), n);
}

// Records what the compression layer hands up, and can send down.
class CUpper : public CProtocol
{
public:
    explicit CUpper(CReactor* reactor) : CProtocol(reactor, 0, new CPackage(), new CPackage()) {}
    int HandlePackage(CPackage* unit) override
    {
        units.push_back(Bytes(unit->Address(), static_cast<size_t>(unit->Length())));
        return 0;
    }
    std::vector<Bytes> units;
};

// Records what the compression layer pushes down.
class CLower : public CProtocol
{
public:
    explicit CLower(CReactor* reactor) : CProtocol(reactor, 0, new CPackage(), new CPackage()) {}
    // Copies each pushed package, then runs onPush while the package is still in the layer's
    // hands, so a test can inspect its buffer at that moment. result is what the layer receives as
    // the push's outcome.
    int Push(CPackage* package, CProtocol* upper) override
    {
        (void)upper;
        pushed.push_back(Bytes(package->Address(), static_cast<size_t>(package->Length())));
        if (onPush)
            onPush(package);
        return result;
    }
    std::vector<Bytes> pushed;
    int result = 0;
    std::function<void(CPackage*)> onPush;
};

class CompressTest : public ::testing::Test
{
protected:
    // Members are built in declaration order, so the clock and reactor exist before the layers
    // that take the reactor. The stack is lower, compress and upper, from the bottom up.
    CompressTest() : clock(1000), reactor(&clock), lower(&reactor), compress(&reactor), upper(&reactor)
    {
        compress.AttachLower(&lower, 2);
        upper.AttachLower(&compress, 1);
    }
    // Detaches top-down before the members are destroyed.
    ~CompressTest() override
    {
        upper.DetachLower(&compress);
        compress.DetachLower(&lower);
    }
    // Feeds bytes to the compression layer as if the lower layer had received them; the way up
    // needs no header room.
    int SendUp(const Bytes& bytes)
    {
        CPackage in;
        FillPackage(&in, bytes, 0);
        return compress.OnRecvPackage(&in, &lower);
    }
    // Sends bytes from the top with 1000 bytes of header room, ample for the layer's two-byte
    // header.
    int SendDown(const Bytes& bytes)
    {
        CPackage package;
        FillPackage(&package, bytes, 1000);
        return upper.Send(&package, nullptr);
    }
    ManualClock clock;
    ManualReactor reactor;
    CLower lower;
    CCompressProtocol compress;
    CUpper upper;
};

} // namespace

// Each case must encode to its coded form and decode back. As the cases show, a run of n zeros (1
// to 15) becomes the single byte 0xE0 + n, and a longer run is split into runs of 15 plus a
// remainder (31 zeros give EF EF E1). A literal byte from 0xE0 to 0xEF is preceded by 0xE0, and
// bytes outside that range, such as 0xDF and 0xF0, pass unchanged.
TEST(ZeroRunTest, CodeTable)
{
    struct TCase
    {
        Bytes plain;
        Bytes coded;
    };
    std::vector<TCase> cases = {
        {Hex({0x41, 0, 0, 0, 0xE5, 0, 0xFF}), Hex({0x41, 0xE3, 0xE0, 0xE5, 0xE1, 0xFF})},
        {Bytes(15, '\0'), Hex({0xEF})},
        {Bytes(16, '\0'), Hex({0xEF, 0xE1})},
        {Bytes(20, '\0'), Hex({0xEF, 0xE5})},
        {Bytes(30, '\0'), Hex({0xEF, 0xEF})},
        {Bytes(31, '\0'), Hex({0xEF, 0xEF, 0xE1})},
        {Hex({0xE0}), Hex({0xE0, 0xE0})},
        {Hex({0xEF}), Hex({0xE0, 0xEF})},
        {Hex({0xDF, 0xF0}), Hex({0xDF, 0xF0})},
        {"plain text", "plain text"},
        {"", ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(c.coded, Encode(c.plain));
        EXPECT_EQ(c.plain, Decode(c.coded));
    }
}

// Input 41 E5 needs three bytes (41, then E0 E5), but only two fit. The encoder writes 41, reports
// one byte and returns -1 rather than write past its output. A null output area also fails with
// -1.
TEST(ZeroRunTest, EncoderRefusesToOverrunItsOutput)
{
    int result = 0;
    Bytes partial = Encode(Hex({0x41, 0xE5}), 2, &result);
    EXPECT_EQ(-1, result);
    EXPECT_EQ(Hex({0x41}), partial);
    unsigned int n = 10;
    EXPECT_EQ(-1, ZeroRunEncode("a", 1, nullptr, &n));
}

// Decoding does not fail here; it stops at the first run or escaped byte that does not fit. E5
// (five zeros) into 4 bytes gives nothing, while 41 E3 fills exactly 4. A trailing E0 with nothing
// after it is dropped, and the escaped 42 after 41 finds no room in one byte.
TEST(ZeroRunTest, DecoderCutsOutputThatDoesNotFitAndIgnoresALoneTrailingEscape)
{
    EXPECT_EQ("", Decode(Hex({0xE5}), 4));
    EXPECT_EQ(Hex({0x41, 0, 0, 0}), Decode(Hex({0x41, 0xE3}), 4));
    EXPECT_EQ(Hex({0x41, 0x42}), Decode(Hex({0x41, 0x42, 0xE0})));
    EXPECT_EQ(Hex({0x41, 0x42, 0x43}), Decode(Hex({0x41, 0x42, 0x43, 0x44}), 3));
    EXPECT_EQ(Hex({0x41}), Decode(Hex({0x41, 0xE0, 0x42}), 1));
    EXPECT_EQ("", Decode(Hex({0xEF, 0xEF}), 0));
    // Overlong runs: 600 runs of 15 into 8192 bytes stop at the last whole run.
    EXPECT_EQ(Bytes(8190, '\0'), Decode(Bytes(600, '\xEF'), 8192));
    // The decoder refuses a null output area with -1.
    unsigned int n = 4;
    EXPECT_EQ(-1, ZeroRunDecode(reinterpret_cast<const unsigned char*>("a"), 1, nullptr, &n));
}

// The fixed seed makes every run check the same 300 inputs. A quarter of the bytes are zeros and a
// quarter fall in 0xE0..0xEF, to exercise both runs and escapes. The coded length may at most
// double, since a plain byte becomes at most two coded bytes.
TEST(ZeroRunTest, RandomRoundTripsAndArbitraryInputStaysInBounds)
{
    std::mt19937 random(12345);
    for (int round = 0; round < 300; round++) {
        size_t length = random() % 600;
        Bytes plain(length, '\0');
        for (size_t i = 0; i < length; i++) {
            unsigned int pick = random() % 4;
            plain[i] = pick == 0 ? '\0' : static_cast<char>(pick == 1 ? 0xE0 + random() % 16 : random() % 256);
        }
        Bytes coded = Encode(plain);
        EXPECT_LE(coded.size(), 2 * plain.size());
        EXPECT_EQ(plain, Decode(coded));
        // Any byte string decodes without failing and within the capacity.
        Bytes garbage(random() % 300, '\0');
        for (char& c : garbage)
            c = static_cast<char>(random() % 256);
        // A capacity of 0 to 63 bytes is often overrun by the random input; the checks inside
        // Decode do the testing.
        Decode(garbage, static_cast<unsigned int>(random() % 64));
    }
}

// With no method listed, the payload goes out unchanged after the header 01 00. The reserve the
// layer asks for is its two header bytes plus the lower layer's none.
TEST_F(CompressTest, EverySendGoesOutAsSentWithHeader0100)
{
    EXPECT_EQ(0, SendDown(Hex({0x41, 0, 0, 0, 0, 0, 0})));
    ASSERT_EQ(1u, lower.pushed.size());
    EXPECT_EQ(Hex({1, 0, 0x41, 0, 0, 0, 0, 0, 0}), lower.pushed[0]);
    EXPECT_EQ(2 + 0, compress.GetHeaderReserve());
}

// The first unit codes from 7 bytes to 6 and goes out with 01 03. The text has no zeros or
// escapes, so it codes to itself, is no shorter, and goes out with 01 00. E1 00 would code to
// three bytes, so it is sent as is.
TEST_F(CompressTest, ListedMethodSendsTheCodedFormOnlyWhenShorter)
{
    compress.AddMethod(COMPRESS_METHOD_ZERORUN, 1);
    SendDown(Hex({0x41, 0, 0, 0, 0xE5, 0, 0xFF}));
    SendDown("no zeros here");
    SendDown(Hex({0xE1, 0x00})); // coded E0 E1 E1: longer
    ASSERT_EQ(3u, lower.pushed.size());
    EXPECT_EQ(Hex({1, 3, 0x41, 0xE3, 0xE0, 0xE5, 0xE1, 0xFF}), lower.pushed[0]);
    EXPECT_EQ(Bytes(Hex({1, 0})) + "no zeros here", lower.pushed[1]);
    EXPECT_EQ(Hex({1, 0, 0xE1, 0}), lower.pushed[2]);

    // A method other than the zero-run code codes nothing.
    CCompressProtocol other(&reactor);
    CLower otherLower(&reactor);
    CUpper otherUpper(&reactor);
    other.AttachLower(&otherLower, 2);
    otherUpper.AttachLower(&other, 1);
    other.AddMethod(5, 1);
    CPackage package;
    FillPackage(&package, Bytes(40, '\0'), 1000);
    otherUpper.Send(&package, nullptr);
    ASSERT_EQ(1u, otherLower.pushed.size());
    EXPECT_EQ(Hex({1, 0}) + Bytes(40, '\0'), otherLower.pushed[0]);
    otherUpper.DetachLower(&other);
    other.DetachLower(&otherLower);
}

// One byte of header room cannot hold the two-byte header, so the send fails with -1 and nothing
// reaches the lower layer.
TEST_F(CompressTest, NoHeaderRoomFailsTheSend)
{
    CPackage package;
    FillPackage(&package, "abc", 1);
    EXPECT_EQ(-1, upper.Send(&package, nullptr));
    EXPECT_TRUE(lower.pushed.empty());
}

// Method byte 3 makes the layer decode the payload, while method 0 and method 7 both hand it up
// unchanged. The lone trailing E0 in the last unit is dropped on decoding, leaving AB.
TEST_F(CompressTest, ReceivedUnitsAreDecodedByMethod)
{
    Bytes coded = Hex({0x41, 0xE3, 0xE0, 0xE5, 0xE1, 0xFF});
    Bytes plain = Hex({0x41, 0, 0, 0, 0xE5, 0, 0xFF});
    EXPECT_EQ(0, SendUp(Hex({1, 3}) + coded));
    EXPECT_EQ(0, SendUp(Hex({1, 0}) + coded));
    EXPECT_EQ(0, SendUp(Hex({1, 7}) + coded));
    EXPECT_EQ(0, SendUp(Hex({1, 3, 0x41, 0x42, 0xE0})));
    EXPECT_EQ((std::vector<Bytes>{plain, coded, coded, "AB"}), upper.units);
}

// A unit shorter than the header, or one whose first byte is 9 instead of 1, reaches nobody, yet
// the layer still answers 0.
TEST_F(CompressTest, ShortOrUnclaimedUnitsAreDropped)
{
    EXPECT_EQ(0, SendUp(Hex({1})));
    EXPECT_EQ(0, SendUp(Hex({9, 0, 'x'})));
    EXPECT_EQ(0, SendUp(Hex({9, 3, 0xEF})));
    EXPECT_TRUE(upper.units.empty());
}

TEST_F(CompressTest, DecodedFormIsCutAtTheWorkCapacity)
{
    // 700 runs of 15 zero bytes would be 10500 bytes.
    EXPECT_EQ(0, SendUp(Hex({1, 3}) + Bytes(700, '\xEF')));
    // 8190 bytes is 546 whole runs of 15, the same cut as decoding into 8192 bytes in the decoder
    // test.
    ASSERT_EQ(1u, upper.units.size());
    EXPECT_EQ(Bytes(8190, '\0'), upper.units[0]);
}

// A layer above that answers each unit at once, while the unit is still in
// hand: coding the answer must not overwrite the decoded unit.
TEST_F(CompressTest, AnswerCodedWhileHandlingADecodedUnitLeavesTheUnitIntact)
{
    // The unit is copied only after Send returns, which is what lets the check see whether coding
    // the answer changed it.
    class CAnsweringUpper : public CProtocol
    {
    public:
        explicit CAnsweringUpper(CReactor* reactor) : CProtocol(reactor, 0, new CPackage(), new CPackage()) {}
        int HandlePackage(CPackage* unit) override
        {
            CPackage answer;
            FillPackage(&answer, Hex({0x7A, 0, 0, 0, 0, 0x7A}), 1000);
            Send(&answer, nullptr);
            units.push_back(Bytes(unit->Address(), static_cast<size_t>(unit->Length())));
            return 0;
        }
        std::vector<Bytes> units;
    };
    // The fixture's upper is swapped out here and put back at the end, so the fixture's destructor
    // detaches a layer that is attached.
    upper.DetachLower(&compress);
    CAnsweringUpper answering(&reactor);
    answering.AttachLower(&compress, 1);
    compress.AddMethod(COMPRESS_METHOD_ZERORUN, 1);

    EXPECT_EQ(0, SendUp(Hex({1, 3, 0x41, 0xE3, 0xE0, 0xE5, 0xE1, 0xFF})));
    ASSERT_EQ(1u, answering.units.size());
    EXPECT_EQ(Hex({0x41, 0, 0, 0, 0xE5, 0, 0xFF}), answering.units[0]);
    ASSERT_EQ(1u, lower.pushed.size());
    // The answer 7A 00 00 00 00 7A codes to 7A E4 7A, three bytes shorter, so it goes out with 01
    // 03.
    EXPECT_EQ(Hex({1, 3, 0x7A, 0xE4, 0x7A}), lower.pushed[0]);
    answering.DetachLower(&compress);
    upper.AttachLower(&compress, 1);
}

// A package marked as a secret's (a login with its password) sent in coded
// form: the work package keeps none of its bytes once it is sent, and the
// layer below is told the coded bytes are a secret's. An ordinary package's
// coded form is left as it is.
TEST_F(CompressTest, CodedFormOfASecretIsWipedFromTheWorkPackageOnceSent)
{
    const std::string password = "Pw7-never-stays";
    compress.AddMethod(COMPRESS_METHOD_ZERORUN, 1);
    // Each pass sends 79 bytes. The 32 zeros on each side code to EF EF E2, so the coded form is
    // 21 bytes and is the one sent.
    for (bool secret : {true, false}) {
        SCOPED_TRACE(secret ? "secret" : "ordinary");
        // Zeros around the password, so that the coded form is the shorter.
        Bytes request = Bytes(32, '\0') + password + Bytes(32, '\0');
        bool markedBelow = false;
        // markedBelow is set from inside the push, so it shows the buffer's secret mark at the
        // moment the coded bytes reach the lower layer.
        lower.onPush = [&](CPackage* package) { markedBelow = package->GetBuffer()->HoldsSecret(); };
        {
            // The package lives only in this block, so the checks below look at the layer's work
            // package, not at the one sent.
            CPackage package;
            FillPackage(&package, request, 1000);
            package.GetBuffer()->SetHoldsSecret(secret);
            ASSERT_EQ(0, upper.Send(&package, nullptr));
        }
        ASSERT_FALSE(lower.pushed.empty());
        // Byte 1 of the pushed bytes is the method byte; 3 means the coded form.
        EXPECT_EQ(3, lower.pushed.back()[1]); // coded
        EXPECT_TRUE(HoldsSecretRun(lower.pushed.back().data(), lower.pushed.back().size(), password, password.size()));
        EXPECT_EQ(secret, markedBelow);
        const CPackageBuffer* work = compress.GetSendWork()->GetBuffer();
        // The work package must lose the password only for a secret, and its secret mark must be
        // clear either way.
        EXPECT_EQ(secret, !HoldsSecretRun(work->Data(), static_cast<size_t>(work->Size()), password));
        EXPECT_FALSE(work->HoldsSecret());
    }
}
