/*
 * Provides the handshake RSA operations, the password block encryption, the system-information
 * check and a one-block AES challenge cipher, all through OpenSSL. The two handshake functions
 * parse the PEM public key held in this unit on every call, run one PKCS#1 v1.5 operation, and
 * free the key and context before returning, so no key object outlives a call.
 * EncryptPasswordBlock and CKAES::EncryptToText each set up a short-lived ECB context with padding
 * off and encrypt exactly one 16-byte block. CheckUserSystemInfo only reads its structure and
 * answers 0 or -1.
 */
#include "userapi_se/InterimCrypto.h"

#include "ZEBFieldStructs.h"

#include <cstring>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>

namespace
{
const char kHandshakePublicKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCjrpiCRto6Oqc3MNS7zEEVnqvU\n"
    "10LPTkX1RwXR2HFOnAIqOmzQsWHk9BDJuWapuQFi9xK1X8Ov1IvASXHavQsd3oZR\n"
    "imgtw87lPie6niTPueDfnMynjWKNjQqpnrQC3ZTqcQGzoMXOJ5kxgEtdWcD7jPYS\n"
    "US/d2i5yhwpxgQYNiwIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

EVP_PKEY* LoadKey()
{
    // A length of -1 makes the memory BIO take the string up to its terminator; a null BIO skips
    // the parse and yields a null key, which both callers treat as failure.
    BIO* bio = BIO_new_mem_buf(kHandshakePublicKey, -1);
    EVP_PKEY* key = bio != nullptr ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return key;
}

// True when '@' occurs before the terminator within the first width bytes; strnlen bounds the
// search, so a field that fills its whole array without a terminator is still read only within its
// size.
bool HasAt(const char* text, size_t width)
{
    return memchr(text, '@', strnlen(text, width)) != nullptr;
}
} // namespace

int HandshakeRsaEncrypt(const unsigned char* input, int inputLength, unsigned char* output, int* outputLength,
                        const char*)
{
    // length starts at 128, the room OpenSSL is told output has; rc stays -1 unless every step in
    // the chain below succeeds, and *outputLength is written only then.
    EVP_PKEY* key = LoadKey();
    EVP_PKEY_CTX* ctx = key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    size_t length = 128;
    int rc = -1;
    if (ctx != nullptr && inputLength >= 0 && EVP_PKEY_encrypt_init(ctx) > 0 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
        EVP_PKEY_encrypt(ctx, output, &length, input, static_cast<size_t>(inputLength)) > 0)
    {
        *outputLength = static_cast<int>(length);
        rc = 0;
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return rc;
}

int HandshakeRsaDecrypt(const unsigned char* input, int inputLength, unsigned char* output, int* outputLength,
                        const char*)
{
    // Uses the public key's verify-recover operation to get back data padded as a PKCS#1 v1.5
    // type-1 block; empty input or input over 128 bytes is refused before OpenSSL is reached.
    EVP_PKEY* key = LoadKey();
    EVP_PKEY_CTX* ctx = key != nullptr ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    size_t length = 128;
    int rc = -1;
    if (ctx != nullptr && inputLength > 0 && inputLength <= 128 && EVP_PKEY_verify_recover_init(ctx) > 0 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
        EVP_PKEY_verify_recover(ctx, output, &length, input, static_cast<size_t>(inputLength)) > 0)
    {
        *outputLength = static_cast<int>(length);
        rc = 0;
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return rc;
}

// Copies all 40 bytes of source to destination, then overwrites the first 16 with their AES-128
// ECB encryption under key, so bytes 16 to 39 pass through unchanged. Returns -1 only when the
// context cannot be made or initialised.
int EncryptPasswordBlock(const char* source, char* destination, const unsigned char* key)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr || EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr) <= 0)
    {
        EVP_CIPHER_CTX_free(ctx);
        return -1;
    }
    // Padding off: one 16-byte block in gives one block out, with no final call needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    memcpy(destination, source, 40);
    int length = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(destination), &length,
                      reinterpret_cast<const unsigned char*>(source), 16);
    EVP_CIPHER_CTX_free(ctx);
    return 0;
}

// Returns -1 at the first rule broken and 0 when all hold: no '@' in the broker, user, public IP,
// login time or app identifiers, a system-information length of 1 to 272, and a port of 0 to
// 65535. E.g. ClientSystemInfoLen 272 passes, 273 fails.
int CheckUserSystemInfo(const CZEBUserSystemInfoField* info)
{
    if (HasAt(info->BrokerID, sizeof(info->BrokerID)) || HasAt(info->UserID, sizeof(info->UserID)))
        return -1;
    if (info->ClientSystemInfoLen <= 0 || info->ClientSystemInfoLen >= 273)
        return -1;
    if (HasAt(info->ClientPublicIP, sizeof(info->ClientPublicIP)))
        return -1;
    if (info->ClientIPPort < 0 || info->ClientIPPort > 65535)
        return -1;
    if (HasAt(info->ClientLoginTime, sizeof(info->ClientLoginTime)) ||
        HasAt(info->ClientAppID, sizeof(info->ClientAppID)))
        return -1;
    return 0;
}

CKAES::CKAES(int keyLength, const unsigned char* key) : m_nKeyLength(keyLength)
{
    memset(m_key, 0, sizeof(m_key));
    // The key is copied into a zeroed 32-byte array, at most 32 bytes of it, so a shorter key
    // leaves the rest zero.
    memcpy(m_key, key, keyLength > 32 ? 32 : keyLength);
}

CKAES::~CKAES()
{
    // OPENSSL_cleanse wipes the key so it does not stay in the freed object.
    OPENSSL_cleanse(m_key, sizeof(m_key));
}

void CKAES::EncryptToText(const unsigned char* input, char* output)
{
    static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // The key length picks the variant: 32 gives AES-256, 24 AES-192, any other value AES-128 over
    // the first 16 key bytes.
    const EVP_CIPHER* cipher =
        m_nKeyLength == 32 ? EVP_aes_256_ecb() : m_nKeyLength == 24 ? EVP_aes_192_ecb() : EVP_aes_128_ecb();
    unsigned char block[32];
    int length = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, cipher, nullptr, m_key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, block, &length, input, 16);
    EVP_CIPHER_CTX_free(ctx);
    // Each ciphertext byte v becomes kAlphabet[v % 62]; e.g. 200 % 62 = 14 gives 'e'.
    for (int i = 0; i < 16; ++i)
        output[i] = kAlphabet[block[i] % 62];
    output[16] = '\0';
}
