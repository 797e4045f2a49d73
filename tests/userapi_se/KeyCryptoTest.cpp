// The crypto backend's contract, written only against KeyCrypto.h so the
// same checks run over OpenSSL on Linux and over libgcrypt on Windows.

#include "userapi_se/crypto/CKAES.h"
#include "userapi_se/crypto/EmbeddedKeys.h"
#include "userapi_se/crypto/HandshakeRsa.h"
#include "userapi_se/crypto/KeyCrypto.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "support/SecretRuns.h"

#include <gcrypt.h>
#include <malloc.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#endif

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<unsigned char>;

Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

struct KeyDeleter
{
    void operator()(RsaPublicKey* p) const { FreeRsaPublicKey(p); }
};
using KeyPtr = std::unique_ptr<RsaPublicKey, KeyDeleter>;

// The private exponent of the project's own handshake test key
// (tools/testfront/keys): with it as the "exponent", the raw public
// operation opens what the public key encrypted and signs what it recovers.
const char kTestPrivateExponentHex[] =
    "9873d1fe25e33d8d53ad6b0c4f8848ce1edca50690ab1d575de16a2dd3f76973671fe4dcef8590cbd5684265ed397d7d"
    "4a7235e959cafd8aa1c157d7b70fea572f1a94f12e317c88c19ce6b2a1e6a2d3c63c6e0408ae6ae8a5dedf1aa5024589"
    "ec4d658150cffe4458101161b9f2bc5521c53f7cbb313e16fd768f274911da01";

// "0123456789abcdef0123456789ABCDEF" signed with that key (PKCS#1 v1.5,
// block type 1), as the front sends a secret.
const char kSignedSecretHex[] =
    "782ed50123f2d0dbc229f67233bbe8574fa01f1faf784236b23711b3c5a50811dd24b647df6f295a64da7f8fa8b211b9"
    "0e1dfab3690cf99cd5ea8ecd3a359bd4dba12eab0d0123e37cab08fcd7310f5429c6c3604e952758782602e28de20c29"
    "bcd7de5645b320c16887087e295fc8d91beb75a40d79262b61b535c206010740";
const char kSignedSecret[] = "0123456789abcdef0123456789ABCDEF";

class KeyCryptoRsaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Modulus = FromHex(KQ_HANDSHAKE_RSA_MODULUS_HEX);
        RsaPublicKey* pKey = nullptr;
        ASSERT_EQ(LoadHandshakeKey(&pKey, nullptr), 0);
        m_Public.reset(pKey);
        unsigned char modulus[512];
        const int32_t length = RsaPublicKeyModulus(m_Public.get(), modulus, sizeof(modulus));
        ASSERT_EQ(length, 128);
        ASSERT_EQ(Bytes(modulus, modulus + length), m_Modulus);
        if (m_Modulus != FromHex("AD5B77CE0097AD472C1E96F0D8DA3827C2FFD935E3076D40D20C62522144105BC0BA4123795EDEAF"
                                 "048121BDAC4BB361CCBD392583AA803749E726919002D9598536A8F9ABEC86564AD966D29B34FC"
                                 "170A1DEE5FEFB36561477257FEEA62D717736B806FAC668D423C90432506546DCF0153A17847D3"
                                 "20CA0A9200E6F2CD3B29"))
            GTEST_SKIP() << "built with another handshake key";
        const Bytes d = FromHex(kTestPrivateExponentHex);
        m_Private.reset(BuildRsaPublicKey(m_Modulus.data(), 128, d.data(), static_cast<int32_t>(d.size())));
        ASSERT_TRUE(m_Private);
    }

    // The raw private operation: what the front does.
    Bytes PrivateRaw(const Bytes& block) const
    {
        Bytes out(128);
        EXPECT_EQ(
            RsaRawPublicOperation(m_Private.get(), block.data(), static_cast<int32_t>(block.size()), out.data(), 128),
            128);
        return out;
    }

    Bytes m_Modulus;
    KeyPtr m_Public;
    KeyPtr m_Private;
};
} // namespace

TEST(KeyCryptoTest, AesMatchesTheStandardVectorBothWaysAndInPlace)
{
    const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    const Bytes cipher = FromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
    Bytes out(16);
    ASSERT_EQ(Aes128EcbBlock(key.data(), plain.data(), out.data(), true), 0);
    EXPECT_EQ(out, cipher);
    ASSERT_EQ(Aes128EcbBlock(key.data(), cipher.data(), out.data(), false), 0);
    EXPECT_EQ(out, plain);
    Bytes inPlace = plain;
    ASSERT_EQ(Aes128EcbBlock(key.data(), inPlace.data(), inPlace.data(), true), 0);
    EXPECT_EQ(inPlace, cipher);
    EXPECT_EQ(Aes128EcbBlock(nullptr, plain.data(), out.data(), true), -1);
}

TEST(KeyCryptoTest, BackendAesAndKaesAgreeOnRandomKeys)
{
    for (int i = 0; i < 100; ++i) {
        Bytes key(16), block(16), viaBackend(16), viaKaes(16);
        ASSERT_EQ(CryptoRandomBytes(key.data(), 16), 0);
        ASSERT_EQ(CryptoRandomBytes(block.data(), 16), 0);
        ASSERT_EQ(Aes128EcbBlock(key.data(), block.data(), viaBackend.data(), true), 0);
        CKAES kaes(16, key.data());
        kaes.Cipher(block.data(), viaKaes.data());
        ASSERT_EQ(viaKaes, viaBackend);
    }
}

TEST(KeyCryptoTest, KeysAreRefusedWhenEmptyOrOverFourThousandBits)
{
    const Bytes big(513, 0xC5);
    const unsigned char e[] = {1, 0, 1};
    EXPECT_EQ(BuildRsaPublicKey(big.data(), 0, e, 3), nullptr);
    EXPECT_EQ(BuildRsaPublicKey(big.data(), 513, e, 3), nullptr);
    EXPECT_EQ(BuildRsaPublicKey(big.data(), 64, e, 0), nullptr);
    EXPECT_EQ(BuildRsaPublicKey(nullptr, 64, e, 3), nullptr);
    FreeRsaPublicKey(nullptr);
}

TEST(KeyCryptoTest, RandomBytesAreDrawnAfresh)
{
    Bytes a(32, 0), b(32, 0);
    ASSERT_EQ(CryptoRandomBytes(a.data(), 32), 0);
    ASSERT_EQ(CryptoRandomBytes(b.data(), 32), 0);
    EXPECT_NE(a, b);
    EXPECT_NE(a, Bytes(32, 0));
    EXPECT_EQ(CryptoRandomBytes(nullptr, 4), -1);
    EXPECT_EQ(CryptoRandomBytes(a.data(), 0), 0);
}

TEST_F(KeyCryptoRsaTest, HandshakeDecryptRecoversASecretSignedWithTheTestKey)
{
    const Bytes data = FromHex(kSignedSecretHex);
    unsigned char buffer[40];
    std::memset(buffer, 0xEE, sizeof(buffer));
    int32_t outLen = -7;
    ASSERT_EQ(HandshakeRsaDecrypt(data.data(), 128, buffer, 32, &outLen, nullptr), 0);
    EXPECT_EQ(outLen, 32);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 32), kSignedSecret);
    EXPECT_EQ(Bytes(buffer + 32, buffer + 40), Bytes(8, 0xEE));
}

TEST_F(KeyCryptoRsaTest, EncryptedBlocksOpenUnderThePrivateKeyAsPkcs1TypeTwo)
{
    for (int32_t length : {1, 32, 117}) {
        SCOPED_TRACE(length);
        Bytes secret(static_cast<size_t>(length));
        ASSERT_EQ(CryptoRandomBytes(secret.data(), length), 0);
        Bytes first(128), second(128);
        int32_t outLen = 0;
        ASSERT_EQ(HandshakeRsaEncrypt(secret.data(), length, first.data(), 128, &outLen, nullptr), 0);
        EXPECT_EQ(outLen, 128);
        ASSERT_EQ(HandshakeRsaEncrypt(secret.data(), length, second.data(), 128, &outLen, nullptr), 0);
        EXPECT_NE(first, second) << "the padding is random";

        const Bytes block = PrivateRaw(first);
        const size_t padEnd = 128 - static_cast<size_t>(length) - 1;
        EXPECT_EQ(block[0], 0x00);
        EXPECT_EQ(block[1], 0x02);
        for (size_t i = 2; i < padEnd; ++i)
            EXPECT_NE(block[i], 0x00) << "padding byte " << i;
        EXPECT_EQ(block[padEnd], 0x00);
        EXPECT_EQ(Bytes(block.begin() + static_cast<long>(padEnd) + 1, block.end()), secret);
    }
}

#ifdef _WIN32
// What libgcrypt's generator says of its own use (through its log).
std::string GcryptRandomStats()
{
    static std::string said;
    said.clear();
    gcry_set_log_handler(
        [](void*, int, const char* format, va_list args) {
            char line[512];
            vsnprintf(line, sizeof(line), format, args);
            said += line;
        },
        nullptr);
    gcry_control(GCRYCTL_DUMP_RANDOM_STATS);
    gcry_set_log_handler([](void*, int, const char*, va_list) {}, nullptr);
    return said;
}

// Random bytes and the padding of an encryption come from the system's
// generator. libgcrypt's own generator seeds itself from a poll that asks
// the window system for its windows, and under Wine the first such call of
// a process waits for a desktop process to start (up to 10 s), in the
// middle of a connect's handshake: it is never drawn on.
TEST_F(KeyCryptoRsaTest, LibgcryptsOwnGeneratorIsNeverDrawnOn)
{
    Bytes secret(32), cipher(128);
    int32_t outLen = 0;
    ASSERT_EQ(CryptoRandomBytes(secret.data(), 32), 0);
    ASSERT_EQ(HandshakeRsaEncrypt(secret.data(), 32, cipher.data(), 128, &outLen, nullptr), 0);
    const std::string stats = GcryptRandomStats();
    ASSERT_NE(std::string::npos, stats.find("random usage:")) << stats;
    EXPECT_NE(std::string::npos, stats.find(" polls=0/0 ")) << stats;
    EXPECT_NE(std::string::npos, stats.find(" getlvl1=0/0 ")) << stats;
    EXPECT_NE(std::string::npos, stats.find(" getlvl2=0/0")) << stats;
}

namespace {

// The blocks libgcrypt frees while its allocation is hooked, each searched
// for a secret before it goes: its bytes in order, or in the order of a
// number's limbs (the little-endian words of the big-endian value whose
// last bytes the secret is, which is the secret reversed).
struct TFreedBlocks
{
    std::string secret;
    int freed = 0;
    int holding = 0;
};
TFreedBlocks* g_pFreedBlocks = nullptr;

// Any run of 8 bytes of the secret, in either order.
bool HoldsRun(const char* data, size_t size, const std::string& secret)
{
    return kqtest::HoldsSecretRun(data, size, secret, 8) ||
           kqtest::HoldsSecretRun(data, size, std::string(secret.rbegin(), secret.rend()), 8);
}

void ScanFreed(void* p)
{
    if (p == nullptr || g_pFreedBlocks == nullptr)
        return;
    g_pFreedBlocks->freed++;
    if (HoldsRun(static_cast<const char*>(p), _msize(p), g_pFreedBlocks->secret))
        g_pFreedBlocks->holding++;
}

void* HookedAlloc(size_t n)
{
    return malloc(n);
}

void* HookedRealloc(void* p, size_t n)
{
    // A moved block is a freed one: copied here, so the old one is scanned.
    void* moved = malloc(n);
    if (moved == nullptr)
        return nullptr;
    if (p != nullptr) {
        std::memcpy(moved, p, std::min(n, _msize(p)));
        ScanFreed(p);
        free(p);
    }
    return moved;
}

void HookedFree(void* p)
{
    ScanFreed(p);
    free(p);
}

// Scans every block libgcrypt frees during run for the secret; answers how
// many were freed and how many held it.
TFreedBlocks FreedDuring(const std::string& secret, const std::function<void()>& run)
{
    TFreedBlocks blocks;
    blocks.secret = secret;
    g_pFreedBlocks = &blocks;
    gcry_set_allocation_handler(HookedAlloc, HookedAlloc, nullptr, HookedRealloc, HookedFree);
    run();
    gcry_set_allocation_handler(nullptr, nullptr, nullptr, nullptr, nullptr);
    g_pFreedBlocks = nullptr;
    return blocks;
}

} // namespace

// The secret an encryption is given, and the one a public decryption
// recovers, leave no copy in the memory libgcrypt frees: it frees its
// S-expressions and its padded blocks unwiped, so they never see one.
TEST_F(KeyCryptoRsaTest, NoBlockLibgcryptFreesHoldsTheSecretOfAnRsaStep)
{
    Bytes secret(32);
    ASSERT_EQ(CryptoRandomBytes(secret.data(), 32), 0);
    Bytes cipher(128);
    int32_t outLen = 0;
    TFreedBlocks encrypt = FreedDuring(std::string(secret.begin(), secret.end()), [&] {
        ASSERT_EQ(HandshakeRsaEncrypt(secret.data(), 32, cipher.data(), 128, &outLen, nullptr), 0);
    });
    EXPECT_GT(encrypt.freed, 0);
    EXPECT_EQ(encrypt.holding, 0) << "of " << encrypt.freed << " freed blocks";
    // It still opens to the secret.
    const Bytes block = PrivateRaw(cipher);
    EXPECT_EQ(Bytes(block.end() - 32, block.end()), secret);

    const Bytes data = FromHex(kSignedSecretHex);
    unsigned char recovered[32];
    TFreedBlocks decrypt = FreedDuring(kSignedSecret, [&] {
        ASSERT_EQ(HandshakeRsaDecrypt(data.data(), 128, recovered, 32, &outLen, nullptr), 0);
    });
    EXPECT_GT(decrypt.freed, 0);
    EXPECT_EQ(decrypt.holding, 0) << "of " << decrypt.freed << " freed blocks";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(recovered), 32), kSignedSecret);
}
#endif

TEST_F(KeyCryptoRsaTest, PublicDecryptTakesOnlyAWellFormedTypeOneBlock)
{
    struct Case
    {
        const char* name;
        Bytes block;
        int32_t outputSize;
        int32_t expected; // data length, or -1 when refused
    };
    auto typeOne = [](size_t padding, size_t dataLen) {
        Bytes block(128, 0x5A);
        block[0] = 0x00;
        block[1] = 0x01;
        std::memset(&block[2], 0xFF, padding);
        block[2 + padding] = 0x00;
        EXPECT_EQ(3 + padding + dataLen, 128u);
        return block;
    };
    Case cases[] = {
        {"eight bytes of padding, the least", typeOne(8, 117), 128, 117},
        {"117 bytes of data, over the 32 the caller holds", typeOne(8, 117), 32, -1},
        {"empty data", typeOne(125, 0), 32, 0},
        {"32 bytes of data", typeOne(93, 32), 32, 32},
        {"seven bytes of padding", typeOne(7, 118), 128, -1},
        {"type 2", typeOne(93, 32), 128, -1},
        {"a zero missing", Bytes(128, 0xFF), 128, -1},
        {"a stray byte in the padding", typeOne(93, 32), 128, -1},
        {"no leading zero", typeOne(93, 32), 128, -1},
    };
    cases[5].block[1] = 0x02;
    cases[6].block[0] = 0x00;
    cases[6].block[1] = 0x01;
    cases[7].block[50] = 0x7F;
    cases[8].block[0] = 0x01; // still below the modulus, whose first byte is 0xAD
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes signedBlock = PrivateRaw(c.block);
        unsigned char buffer[140];
        std::memset(buffer, 0xEE, sizeof(buffer));
        int32_t outLen = -7;
        const int result = RsaPublicDecrypt(m_Public.get(), signedBlock.data(), 128, buffer, c.outputSize, &outLen);
        if (c.expected < 0) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(outLen, -7);
            EXPECT_EQ(Bytes(buffer, buffer + sizeof(buffer)), Bytes(sizeof(buffer), 0xEE));
        } else {
            ASSERT_EQ(result, 0);
            EXPECT_EQ(outLen, c.expected);
            EXPECT_EQ(Bytes(buffer, buffer + outLen), Bytes(c.block.end() - outLen, c.block.end()));
            EXPECT_EQ(Bytes(buffer + outLen, buffer + sizeof(buffer)), Bytes(sizeof(buffer) - outLen, 0xEE));
        }
    }
}

// A block of zeros (what a front may send as a signature, or a client as a
// cipher text) is a value like any other: raised, it stays zero, and as a
// signature it opens to no type 1 block. It never ends the process.
TEST_F(KeyCryptoRsaTest, AZeroValueIsRaisedToZeroAndOpensToNothing)
{
    const Bytes zeros(128, 0x00);
    for (const RsaPublicKey* key : {m_Public.get(), m_Private.get()}) {
        Bytes out(128, 0xEE);
        ASSERT_EQ(RsaRawPublicOperation(key, zeros.data(), 128, out.data(), 128), 128);
        EXPECT_EQ(out, zeros);
        ASSERT_EQ(RsaRawPublicOperation(key, zeros.data(), 1, out.data(), 128), 128);
        EXPECT_EQ(out, zeros);
    }
    unsigned char buffer[128];
    int32_t outLen = -7;
    EXPECT_EQ(RsaPublicDecrypt(m_Public.get(), zeros.data(), 128, buffer, sizeof(buffer), &outLen), -1);
    EXPECT_EQ(outLen, -7);
}

TEST_F(KeyCryptoRsaTest, RawOperationTakesOnlyValuesBelowTheModulus)
{
    const Bytes one = {0x01};
    Bytes out(130, 0xEE);
    ASSERT_EQ(RsaRawPublicOperation(m_Public.get(), one.data(), 1, out.data(), 128), 128);
    Bytes expectOne(128, 0);
    expectOne[127] = 1;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 128), expectOne) << "short input, left-padded result";

    Bytes overModulus = m_Modulus;
    const Bytes allOnes(128, 0xFF);
    const Bytes tooLong(129, 0x01);
    struct Case
    {
        const char* name;
        const Bytes* input;
        int32_t length;
        int32_t outputSize;
    };
    const Case cases[] = {
        {"the modulus itself", &overModulus, 128, 128},  {"over the modulus", &allOnes, 128, 128},
        {"longer than the modulus", &tooLong, 129, 130}, {"empty", &allOnes, 0, 128},
        {"no room for the result", &one, 1, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes target(130, 0xEE);
        EXPECT_EQ(RsaRawPublicOperation(m_Public.get(), c.input->data(), c.length, target.data(), c.outputSize), -1);
        EXPECT_EQ(target, Bytes(130, 0xEE));
    }
}
