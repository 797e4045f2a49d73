/*
 * Checks CKAES, an AES block cipher, against fixed known-answer vectors and against OpenSSL's
 * AES-ECB as the reference, for 16, 24 and 32-byte keys, random keys and blocks, and one object
 * reused over many blocks. It also checks EncryptToText, which writes each ciphertext byte as one
 * character of a 62-character alphabet followed by a terminator. A key of an unsupported length,
 * or a null key, must leave the object invalid, with zeroed output and an empty text. KaesCipher
 * and OpenSslEcb each take exactly one 16-byte block, so every comparison is block by block.
 */
#include "userapi_se/crypto/CKAES.h"

#include "support/TestKeys.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>

using Bytes = kqtest::TestBytes;

namespace {
// AES-ECB of one block through OpenSSL, the reference.
Bytes OpenSslEcb(const Bytes& key, const Bytes& block, bool encrypt)
{
    // The key length picks the cipher, and any length other than 16 or 24 falls to AES-256, so
    // callers pass only 16, 24 or 32 bytes.
    const EVP_CIPHER* pCipher = key.size() == 16   ? EVP_aes_128_ecb()
                                : key.size() == 24 ? EVP_aes_192_ecb()
                                                   : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* pCtx = EVP_CIPHER_CTX_new();
    // 32 bytes leaves room beyond the single block that 16 input bytes produce; the resize to len
    // keeps only the bytes actually written.
    Bytes out(32);
    int len = 0;
    EVP_CipherInit_ex(pCtx, pCipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    // With padding off, a lone 16-byte update yields its 16 bytes; with padding on, decryption
    // would hold the last block back for a final call that is never made, and len would be 0.
    EVP_CIPHER_CTX_set_padding(pCtx, 0);
    EVP_CipherUpdate(pCtx, out.data(), &len, block.data(), 16);
    EVP_CIPHER_CTX_free(pCtx);
    out.resize(static_cast<size_t>(len));
    return out;
}

// One block through CKAES, whose Cipher writes 16 bytes into out.
Bytes KaesCipher(const Bytes& key, const Bytes& block)
{
    CKAES aes(static_cast<int>(key.size()), key.data());
    Bytes out(16);
    aes.Cipher(block.data(), out.data());
    return out;
}

// One known case, all as hex text: a key of 32, 48 or 64 hex digits, and 32-digit blocks.
struct FipsVector
{
    const char* key;
    const char* plain;
    const char* cipher;
};

// FIPS-197 appendix B and appendix C.1 to C.3.
const FipsVector kFipsVectors[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
};
} // namespace

TEST(CKAESTest, FipsVectorsMatchTheStandardAndOpenSsl)
{
    for (const FipsVector& v : kFipsVectors) {
        // Names a failing case by its key, since all four run inside one test.
        SCOPED_TRACE(v.key);
        const Bytes key = kqtest::BytesFromHex(v.key), plain = kqtest::BytesFromHex(v.plain);
        EXPECT_EQ(KaesCipher(key, plain), kqtest::BytesFromHex(v.cipher));
        EXPECT_EQ(KaesCipher(key, plain), OpenSslEcb(key, plain, true));
    }
}

TEST(CKAESTest, RandomKeysAndBlocksMatchOpenSsl)
{
    // 200 random key and block pairs for each supported length, so the key schedule of every
    // length is compared with OpenSSL.
    for (size_t keyLength : {16u, 24u, 32u}) {
        for (int i = 0; i < 200; ++i) {
            Bytes key(keyLength), block(16);
            ASSERT_EQ(RAND_bytes(key.data(), static_cast<int>(key.size())), 1);
            ASSERT_EQ(RAND_bytes(block.data(), 16), 1);
            ASSERT_EQ(KaesCipher(key, block), OpenSslEcb(key, block, true)) << "key length " << keyLength;
        }
    }
}

TEST(CKAESTest, OneObjectEncryptsManyBlocksAlike)
{
    const Bytes key = kqtest::BytesFromHex("000102030405060708090a0b0c0d0e0f");
    CKAES aes(16, key.data());
    // Blocks filled with 0, 17, 34 up to 119 go through one object, and each must equal OpenSSL's
    // result, which a state left by an earlier call would break.
    for (int i = 0; i < 8; ++i) {
        Bytes block(16, static_cast<unsigned char>(i * 17));
        Bytes out(16);
        aes.Cipher(block.data(), out.data());
        EXPECT_EQ(out, OpenSslEcb(key, block, true));
    }
}

TEST(CKAESTest, EncryptToTextMapsEachByteIntoTheAlphabet)
{
    // Choose the ciphertext, find its plaintext with OpenSSL, and see how
    // each ciphertext byte is written.
    const Bytes key = kqtest::BytesFromHex("6b61766951756172"
                                           "6e4b657931323334");
    // Bytes at the edges of the mapping: 0, 9, 10, 35, 36 and 61 are the first and last of each
    // character group, 62 and 255 wrap (62 % 62 = 0, 255 % 62 = 7), and 123 and 124 wrap to 61 and
    // 0.
    const Bytes wanted = {0, 9, 10, 35, 36, 61, 62, 255, 123, 124, 200, 1, 70, 97, 98, 254};
    // Decrypting the wanted bytes gives the plaintext whose ciphertext is exactly those bytes, so
    // the test controls each byte that EncryptToText maps.
    const Bytes plain = OpenSslEcb(key, wanted, false);
    CKAES aes(16, key.data());
    char text[17];
    // Filling with 'x' makes a missing terminator at text[16] show.
    std::memset(text, 'x', sizeof(text));
    aes.EncryptToText(plain.data(), text);
    const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    ASSERT_EQ(text[16], '\0');
    // The first eight bytes traced: 0 to '0', 9 to '9', 10 to 'a', 35 to 'z', 36 to 'A', 61 to
    // 'Z', 62 to '0', 255 to '7'.
    EXPECT_EQ(std::string(text, 8), "09azAZ07");
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(text[i], alphabet[wanted[i] % 62]) << "byte " << i;
}

TEST(CKAESTest, ShortKeyPaddedWithZerosEqualsTheZeroPaddedKey)
{
    // The challenge key is the authentication code padded with zero bytes.
    unsigned char padded[16] = {'a', 'b', 'c', 0};
    // A 3-character code padded with zeros to 16 bytes is an ordinary AES-128 key, so CKAES must
    // agree with OpenSSL given the same 16 bytes.
    const Bytes key(padded, padded + 16);
    const Bytes block = kqtest::BytesFromHex("00112233445566778899aabbccddeeff");
    EXPECT_EQ(KaesCipher(key, block), OpenSslEcb(key, block, true));
}

TEST(CKAESTest, UnsupportedKeyLengthEncryptsNothing)
{
    const unsigned char key[32] = {1, 2, 3};
    // Lengths between and around the supported ones, plus a negative one; each must leave the
    // object invalid.
    for (int length : {0, 8, 15, 17, 20, 31, 33, -16}) {
        CKAES aes(length, key);
        EXPECT_FALSE(aes.IsValid()) << length;
        unsigned char out[16];
        // Out starts as 0xAA, so the later check shows Cipher zeroes it rather than leaving it as
        // it was.
        std::memset(out, 0xAA, sizeof(out));
        const unsigned char block[16] = {};
        aes.Cipher(block, out);
        EXPECT_EQ(Bytes(out, out + 16), Bytes(16, 0)) << length;
        // The text starts non-empty, so an empty result shows EncryptToText put a terminator in
        // the first byte.
        char text[17] = "unchanged_text__";
        aes.EncryptToText(block, text);
        EXPECT_STREQ(text, "") << length;
    }
    // A valid length with a null key is refused as well.
    CKAES nullKey(16, nullptr);
    EXPECT_FALSE(nullKey.IsValid());
}
