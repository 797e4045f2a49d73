/*
 * Tests the keys built into the library and the cryptographic steps that use them, with OpenSSL as
 * the reference. The loaded handshake and system-information RSA keys must carry the build's
 * moduli, be 1024 and 2048 bits, and have no private part, and the gathered record key must equal
 * its build setting. The AES helpers must change only their first 16-byte block, and the password
 * helpers must encrypt 16 bytes and copy or keep the rest. The handshake RSA calls must round-trip
 * with the test's private key, refuse bad lengths and padding without writing anything, and work
 * from four threads at once.
 */
#include "userapi_se/crypto/EmbeddedKeys.h"
#include "userapi_se/crypto/HandshakeRsa.h"
#include "userapi_se/crypto/KeyCryptoOpenSsl.h"
#include "userapi_se/crypto/PasswordBlock.h"
#include "userapi_se/terminal/SystemInfoKeys.h"

#include "support/TestKeys.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Bytes = kqtest::TestBytes;

namespace {
#include "userapi_se/EmbeddedKeyLayout.inc"

// The modulus of a key the library loaded, big-endian.
Bytes ModulusOf(const RsaPublicKey* pKey)
{
    // 512 bytes holds a modulus of up to 4096 bits; a failed read (length 0 or less) gives an
    // empty vector, which differs from any expected modulus.
    Bytes out(512);
    const int32_t length = RsaPublicKeyModulus(pKey, out.data(), static_cast<int32_t>(out.size()));
    out.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return out;
}

// One AES-128 block through OpenSSL with padding off, the reference for the library's block
// helpers; key must be 16 bytes.
Bytes AesEcb(const Bytes& key, const unsigned char* pBlock, bool encrypt)
{
    EVP_CIPHER_CTX* pCtx = EVP_CIPHER_CTX_new();
    Bytes out(32);
    int len = 0;
    EVP_CipherInit_ex(pCtx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(pCtx, 0);
    EVP_CipherUpdate(pCtx, out.data(), &len, pBlock, 16);
    EVP_CIPHER_CTX_free(pCtx);
    out.resize(static_cast<size_t>(len));
    return out;
}

Bytes Random(size_t n)
{
    Bytes out(n);
    RAND_bytes(out.data(), static_cast<int>(n));
    return out;
}

// The handshake tests need the library built with the project's own
// handshake key, whose private half the test holds.
class HandshakeRsaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Private = kqtest::LoadTestPrivateKey("handshake");
        ASSERT_TRUE(m_Private) << "test key missing";
        // If the test's private key does not match the modulus built into the library, the two
        // halves cannot decrypt each other's output, so the handshake tests are skipped rather
        // than failed.
        if (kqtest::RsaModulus(m_Private.get()) != kqtest::BytesFromHex(KQ_HANDSHAKE_RSA_MODULUS_HEX))
            GTEST_SKIP() << "built with another handshake key";
    }
    std::unique_ptr<CRsaPrivateKey> m_Private;
};
} // namespace

TEST(EmbeddedKeysTest, LoadedKeysCarryTheBuildSettings)
{
    RsaPublicKey* pKey = nullptr;
    ASSERT_EQ(LoadHandshakeKey(&pKey, "XYX_71753069_B5"), 0);
    ASSERT_NE(pKey, nullptr);
    EXPECT_EQ(ModulusOf(pKey), kqtest::BytesFromHex(KQ_HANDSHAKE_RSA_MODULUS_HEX));
    // A 1024-bit handshake key has a 128-byte modulus, the ciphertext length the later tests
    // expect.
    EXPECT_EQ(EVP_PKEY_get_bits(OpenSslKeyOf(pKey)), 1024);
    EXPECT_EQ(FreeRsaKey(pKey), 0);

    ASSERT_EQ(LoadSystemInfoKey(&pKey), 0);
    ASSERT_NE(pKey, nullptr);
    EXPECT_EQ(ModulusOf(pKey), kqtest::BytesFromHex(KQ_SYSINFO_RSA_MODULUS_HEX));
    EXPECT_EQ(EVP_PKEY_get_bits(OpenSslKeyOf(pKey)), 2048);
    EXPECT_EQ(FreeRsaKey(pKey), 0);

    unsigned char key[16];
    GatherBlockKey(key);
    EXPECT_EQ(Bytes(key, key + 16), kqtest::BytesFromHex(KQ_RECORD_HEADER_AES_KEY_HEX));
    // Freeing a null key is accepted and returns 0.
    EXPECT_EQ(FreeRsaKey(nullptr), 0);
}

TEST(EmbeddedKeysTest, TheLoadedHandshakeKeyIsPublicOnly)
{
    RsaPublicKey* pKey = nullptr;
    ASSERT_EQ(LoadHandshakeKey(&pKey, nullptr), 0);
    BIGNUM* d = nullptr;
    // Asking for the private exponent "d" must fail, showing the loaded key has no private part.
    EXPECT_NE(EVP_PKEY_get_bn_param(OpenSslKeyOf(pKey), "d", &d), 1);
    FreeRsaKey(pKey);
}

TEST(EmbeddedKeysTest, UnscrambleKeyBlockRestoresOnlyTheFirstSixteenBytes)
{
    // The AES key is the 16 bytes taken from a random source block at kKeySourcePlaces, the same
    // selection UnscrambleKeyBlock has to make.
    Bytes source = Random(kKeySourceBlockSize);
    Bytes key(16);
    for (int i = 0; i < 16; ++i)
        key[i] = source[kKeySourcePlaces[i]];
    const Bytes plain = Random(40);
    Bytes piece = plain;
    const Bytes scrambled = AesEcb(key, plain.data(), true);
    // Only the first 16 of 40 bytes are encrypted; bytes 16 to 39 stay plain, so equality
    // afterwards shows the call left them alone.
    std::memcpy(piece.data(), scrambled.data(), 16);

    UnscrambleKeyBlock(piece.data(), source.data());
    EXPECT_EQ(piece, plain);
}

TEST(EmbeddedKeysTest, DecryptSystemInfoBlockChangesOnlyTheFirstBlock)
{
    const Bytes key = kqtest::BytesFromHex(KQ_RECORD_HEADER_AES_KEY_HEX);
    // 264 random bytes whose first block is encrypted under the record key; the expected result
    // differs only in having that block back in plain.
    Bytes record = Random(264);
    const Bytes plain(record.begin(), record.begin() + 16);
    const Bytes encrypted = AesEcb(key, plain.data(), true);
    std::memcpy(record.data(), encrypted.data(), 16);
    Bytes expected = record;
    std::memcpy(expected.data(), plain.data(), 16);

    ASSERT_EQ(DecryptSystemInfoBlock(record.data()), 0);
    EXPECT_EQ(record, expected);
    EXPECT_EQ(DecryptSystemInfoBlock(nullptr), -1);
}

TEST(EmbeddedKeysTest, EncryptPasswordBlockEncryptsSixteenBytesAndCopiesTheNextTwentyFour)
{
    const Bytes key = Random(16);
    // A 6-character password: its terminator and the bytes after it, as the
    // caller left them, are encrypted with it.
    char source[41];
    for (int i = 0; i < 41; ++i)
        source[i] = static_cast<char>('A' + i % 26);
    // "secret" with its terminator takes 7 bytes; the letters after it in bytes 7 to 15 are
    // encrypted with it, and bytes 16 to 39 are copied.
    std::memcpy(source, "secret", 7);
    char scratch[81];
    std::memset(scratch, 0, sizeof(scratch));
    // A marker one past the 40 bytes the call may write, to catch an overrun.
    scratch[40] = 0x5A;

    ASSERT_EQ(EncryptPasswordBlock(source, scratch, key.data()), 0);
    const Bytes first = AesEcb(key, reinterpret_cast<const unsigned char*>(source), true);
    EXPECT_EQ(Bytes(scratch, scratch + 16), first);
    EXPECT_EQ(std::string(scratch + 16, 24), std::string(source + 16, 24));
    EXPECT_EQ(scratch[40], 0x5A) << "nothing written past 40 bytes";
    // Decrypting the first block must give back the password and its terminator.
    const Bytes back = AesEcb(key, reinterpret_cast<const unsigned char*>(scratch), false);
    EXPECT_EQ(std::string(back.begin(), back.begin() + 7), std::string("secret", 7));

    // In place, as a member protected where it stands.
    char member[41];
    std::memcpy(member, source, sizeof(member));
    // Source and destination are the same, as for a member protected where it stands; the first
    // block must match the out-of-place result.
    ASSERT_EQ(EncryptPasswordBlock(member, member, key.data()), 0);
    EXPECT_EQ(Bytes(member, member + 16), first);
    EXPECT_EQ(EncryptPasswordBlock(source, scratch, nullptr), -1);
}

TEST(EmbeddedKeysTest, ProtectedMemberIsEncryptedOrBlankNeverInClear)
{
    const Bytes key = Random(16);
    char original[41];
    for (int i = 0; i < 41; ++i)
        original[i] = static_cast<char>('a' + i % 26);
    std::memcpy(original, "pw-6ch", 7);

    char member[41];
    std::memcpy(member, original, sizeof(member));
    // Encrypts the first 16 bytes in place and leaves bytes 16 to 40 as they were.
    ProtectPasswordMember(member, key.data());
    EXPECT_EQ(Bytes(member, member + 16), AesEcb(key, reinterpret_cast<const unsigned char*>(original), true));
    EXPECT_EQ(std::string(member + 16, 25), std::string(original + 16, 25)) << "bytes 16 to 40 unchanged";

    // A cipher that cannot be set up leaves no byte of the password behind.
    std::memcpy(member, original, sizeof(member));
    // With a null key no cipher is set up, so the first 40 bytes are zeroed while byte 40, the
    // 41st, keeps its value.
    ProtectPasswordMember(member, nullptr);
    EXPECT_EQ(std::string(member, 40), std::string(40, '\0'));
    EXPECT_EQ(member[40], original[40]);
}

TEST_F(HandshakeRsaTest, EncryptedSecretDecryptsWithThePrivateKey)
{
    const Bytes secret = Random(32);
    unsigned char out[301];
    int32_t outLen = -7;
    // outLen starts at -7 so a write shows; a 1024-bit key gives 128 bytes of ciphertext for the
    // 32-byte secret.
    ASSERT_EQ(HandshakeRsaEncrypt(secret.data(), 32, out, sizeof(out), &outLen, "XYX_71753069_B5"), 0);
    EXPECT_EQ(outLen, 128);
    Bytes plain;
    ASSERT_TRUE(kqtest::RsaPrivateDecrypt(m_Private.get(), out, 128, plain));
    EXPECT_EQ(plain, secret);
}

TEST_F(HandshakeRsaTest, EncryptRefusesBadLengths)
{
    const Bytes data = Random(200);
    struct Case
    {
        int32_t inputLen;
        int32_t outputSize;
        int result;
    };
    // PKCS#1 v1.5 padding takes at least 11 bytes, so a 128-byte modulus carries at most 128 - 11
    // = 117 bytes and 118 is refused; 0 and -1 are refused, and 127 bytes of output is one short
    // of the ciphertext.
    const Case cases[] = {
        {117, 128, 0},                                // the longest that PKCS#1 v1.5 pads into 128 bytes
        {1, 128, 0},   {118, 128, -1},                // too long for the modulus
        {0, 128, -1},  {-1, 128, -1},  {32, 127, -1}, // no room for the ciphertext
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.inputLen) + "/" + std::to_string(c.outputSize));
        // Eight bytes beyond outputSize, all 0xEE, so any write by a refused call, even past the
        // stated size, shows.
        Bytes out(static_cast<size_t>(c.outputSize) + 8, 0xEE);
        int32_t outLen = -7;
        EXPECT_EQ(HandshakeRsaEncrypt(data.data(), c.inputLen, out.data(), c.outputSize, &outLen, nullptr), c.result);
        if (c.result != 0) {
            EXPECT_EQ(outLen, -7);
            EXPECT_EQ(out, Bytes(out.size(), 0xEE));
        } else
            EXPECT_EQ(outLen, 128);
    }
}

TEST_F(HandshakeRsaTest, DecryptRecoversWhatTheFrontSigned)
{
    for (size_t length : {1u, 16u, 31u, 32u}) {
        SCOPED_TRACE(length);
        const Bytes secret = Random(length);
        // The private key pads and encrypts the secret as a signature (block type 1), which
        // HandshakeRsaDecrypt must recover with the public key.
        const Bytes data = kqtest::RsaPrivateEncrypt(m_Private.get(), secret);
        ASSERT_EQ(data.size(), 128u);
        unsigned char buffer[48];
        std::memset(buffer, 0, sizeof(buffer));
        int32_t outLen = -7;
        // 32 bytes of room are stated in a 48-byte buffer, so bytes 32 to 47 staying zero shows
        // nothing is written past the room.
        ASSERT_EQ(HandshakeRsaDecrypt(data.data(), 128, buffer, 32, &outLen, "XYX_71753069_B5"), 0);
        EXPECT_EQ(outLen, static_cast<int32_t>(length));
        EXPECT_EQ(Bytes(buffer, buffer + length), secret);
        EXPECT_EQ(Bytes(buffer + 32, buffer + 48), Bytes(16, 0));
    }
}

TEST_F(HandshakeRsaTest, DecryptRefusesBadInputWithoutWritingAnything)
{
    // Secrets of 33 and 117 bytes fit the padding but exceed the 32 bytes of room, so both must be
    // refused.
    const Bytes longSecret = kqtest::RsaPrivateEncrypt(m_Private.get(), Random(33));
    const Bytes longest = kqtest::RsaPrivateEncrypt(m_Private.get(), Random(117));
    const Bytes good = kqtest::RsaPrivateEncrypt(m_Private.get(), Random(16));
    Bytes typeTwo(128);
    {
        // A block padded for encryption (type 2), not by the private key.
        RsaPublicKey* pPublic = nullptr;
        ASSERT_EQ(LoadHandshakeKey(&pPublic, nullptr), 0);
        int32_t len = 0;
        const Bytes secret = Random(16);
        ASSERT_EQ(RsaPublicEncrypt(pPublic, secret.data(), 16, typeTwo.data(), 128, &len), 0);
        FreeRsaKey(pPublic);
    }
    Bytes garbage = Random(128);
    // A leading 0x01 keeps the number below the modulus, so the raw RSA step succeeds and only the
    // padding check can refuse it.
    garbage[0] = 0x01; // below the modulus, but no valid padding
    Bytes oversized = Random(200);

    struct Case
    {
        const char* name;
        const Bytes* data;
        int32_t length;
    };
    // Each case must return -1 and leave outLen at -7 and all 64 buffer bytes at 0xEE: wrong
    // padding type, no padding, too long for the room, longer than the modulus, or any length
    // other than 128.
    const Case cases[] = {
        {"secret longer than 32 bytes", &longSecret, 128},
        {"117-byte secret", &longest, 128},
        {"type 2 padding", &typeTwo, 128},
        {"no padding", &garbage, 128},
        {"200 bytes, longer than the modulus", &oversized, 200},
        {"129 bytes", &oversized, 129},
        {"length 0", &good, 0},
        {"negative length", &good, -1},
        {"cut short", &good, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char buffer[64];
        std::memset(buffer, 0xEE, sizeof(buffer));
        int32_t outLen = -7;
        EXPECT_EQ(HandshakeRsaDecrypt(c.data->data(), c.length, buffer, 32, &outLen, nullptr), -1);
        EXPECT_EQ(outLen, -7);
        EXPECT_EQ(Bytes(buffer, buffer + 64), Bytes(64, 0xEE));
    }
}

TEST_F(HandshakeRsaTest, ThreadsUseTheKeysAtOnce)
{
    const Bytes secret = Random(32);
    const Bytes data = kqtest::RsaPrivateEncrypt(m_Private.get(), secret);
    // One failure counter per thread, each written only by its own thread, so no lock is needed;
    // all must stay 0.
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                unsigned char plain[32], cipher[128], record[16] = {};
                int32_t plainLen = 0, cipherLen = 0;
                // Each round decrypts, checks the result, re-encrypts and decrypts a record block,
                // so the handshake key and the record key are used by all threads concurrently.
                if (HandshakeRsaDecrypt(data.data(), 128, plain, 32, &plainLen, nullptr) != 0 ||
                    Bytes(plain, plain + plainLen) != secret ||
                    HandshakeRsaEncrypt(plain, plainLen, cipher, 128, &cipherLen, nullptr) != 0 ||
                    DecryptSystemInfoBlock(record) != 0)
                    ++failures[t];
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}
