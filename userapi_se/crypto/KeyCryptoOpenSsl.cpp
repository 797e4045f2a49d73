/*
 * Implements the KeyCrypto interface over OpenSSL's EVP API. A RsaPublicKey owns one EVP_PKEY that
 * is built from the big-endian modulus and exponent. Each operation creates its own EVP context
 * from that key and frees it before returning. Results are produced in local buffers and copied to
 * the caller only after every check passes. The buffers are then wiped with SecureWipe, so a
 * failed call writes nothing to the caller.
 */
#include "userapi_se/crypto/KeyCryptoOpenSsl.h"

#include "datastruct/SecureWipe.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>
#include <new>

namespace {
// Largest modulus the helpers handle (4096 bits).
const int kMaxModulusBytes = 512;
// PKCS#1 v1.5 padding takes at least 11 bytes of the block.
const int kPkcs1Overhead = 11;
} // namespace

// Owns the EVP_PKEY that it wraps; FreeRsaPublicKey releases both.
struct RsaPublicKey
{
    EVP_PKEY* pKey;
};

EVP_PKEY* OpenSslKeyOf(const RsaPublicKey* pKey)
{
    return pKey != nullptr ? pKey->pKey : nullptr;
}

// Converts both byte strings to BIGNUMs, pushes them as the RSA n and e parameters and imports
// them as a public-only key. Every intermediate object is freed on every path; the EVP_PKEY is
// freed only when wrapping it fails.
RsaPublicKey* BuildRsaPublicKey(const unsigned char* pModulus, int32_t nModulusLen, const unsigned char* pExponent,
                                int32_t nExponentLen)
{
    if (pModulus == nullptr || pExponent == nullptr || nModulusLen <= 0 || nExponentLen <= 0 ||
        nModulusLen > kMaxModulusBytes)
        return nullptr;
    EVP_PKEY* pKey = nullptr;
    BIGNUM* n = BN_bin2bn(pModulus, nModulusLen, nullptr);
    BIGNUM* e = BN_bin2bn(pExponent, nExponentLen, nullptr);
    OSSL_PARAM_BLD* pBuild = OSSL_PARAM_BLD_new();
    OSSL_PARAM* pParams = nullptr;
    EVP_PKEY_CTX* pCtx = nullptr;
    // The chain stops at the first failing step; pParams and pCtx stay null unless reached, and
    // the OpenSSL free calls below accept null.
    if (n != nullptr && e != nullptr && pBuild != nullptr &&
        OSSL_PARAM_BLD_push_BN(pBuild, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
        OSSL_PARAM_BLD_push_BN(pBuild, OSSL_PKEY_PARAM_RSA_E, e) == 1 &&
        (pParams = OSSL_PARAM_BLD_to_param(pBuild)) != nullptr &&
        (pCtx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)) != nullptr && EVP_PKEY_fromdata_init(pCtx) == 1) {
        // Resets pKey so that the null check below also catches a failed import.
        if (EVP_PKEY_fromdata(pCtx, &pKey, EVP_PKEY_PUBLIC_KEY, pParams) != 1)
            pKey = nullptr;
    }
    EVP_PKEY_CTX_free(pCtx);
    OSSL_PARAM_free(pParams);
    OSSL_PARAM_BLD_free(pBuild);
    BN_free(e);
    BN_free(n);
    if (pKey == nullptr)
        return nullptr;
    RsaPublicKey* pResult = new (std::nothrow) RsaPublicKey{pKey};
    if (pResult == nullptr)
        EVP_PKEY_free(pKey);
    return pResult;
}

void FreeRsaPublicKey(RsaPublicKey* pKey)
{
    if (pKey == nullptr)
        return;
    EVP_PKEY_free(pKey->pKey);
    delete pKey;
}

int32_t RsaPublicKeyModulus(const RsaPublicKey* pKey, unsigned char* pOutput, int32_t nOutputSize)
{
    BIGNUM* n = nullptr;
    if (pKey == nullptr || pOutput == nullptr || EVP_PKEY_get_bn_param(pKey->pKey, OSSL_PKEY_PARAM_RSA_N, &n) != 1)
        return -1;
    const int length = BN_num_bytes(n);
    // BN_num_bytes gives the minimal length, e.g. 128 for a 1024-bit modulus; a 127-byte buffer
    // gets -1 with nothing written.
    const int32_t result = length <= nOutputSize ? BN_bn2bin(n, pOutput) : -1;
    BN_free(n);
    return result;
}

namespace {
// One public-key operation with PKCS#1 v1.5 padding: encryption (block type
// 2) or the recovery of a block of type 1. The result is made in a block of
// the modulus size and reaches pOutput only when it fits nOutputSize.
int RsaPublicOperation(bool bEncrypt, const RsaPublicKey* pPublic, const unsigned char* pInput, int32_t nInputLen,
                       unsigned char* pOutput, int32_t nOutputSize, int32_t* pOutputLen)
{
    if (pPublic == nullptr || pInput == nullptr || pOutput == nullptr || pOutputLen == nullptr)
        return -1;
    EVP_PKEY* pKey = pPublic->pKey;
    // For an RSA key this is the modulus size in bytes, which bounds every block handled here.
    const int modulusBytes = EVP_PKEY_get_size(pKey);
    if (modulusBytes <= kPkcs1Overhead || modulusBytes > kMaxModulusBytes)
        return -1;
    // With a 128-byte modulus, encryption takes 1 to 117 bytes and recovery takes 1 to 128.
    const int maxInput = bEncrypt ? modulusBytes - kPkcs1Overhead : modulusBytes;
    if (nInputLen <= 0 || nInputLen > maxInput)
        return -1;
    // Sized for the largest modulus, so OpenSSL can always write the whole result before the
    // caller's nOutputSize is checked.
    unsigned char block[kMaxModulusBytes];
    size_t blockLen = sizeof(block);
    const size_t inputLen = static_cast<size_t>(nInputLen);
    int result = -1;
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new_from_pkey(nullptr, pKey, nullptr);
    // Recovery uses verify_recover, the public-key operation that strips a type-1 block;
    // encryption produces a type-2 block.
    const bool done = pCtx != nullptr &&
                      (bEncrypt ? EVP_PKEY_encrypt_init(pCtx) : EVP_PKEY_verify_recover_init(pCtx)) == 1 &&
                      EVP_PKEY_CTX_set_rsa_padding(pCtx, RSA_PKCS1_PADDING) == 1 &&
                      (bEncrypt ? EVP_PKEY_encrypt(pCtx, block, &blockLen, pInput, inputLen)
                                : EVP_PKEY_verify_recover(pCtx, block, &blockLen, pInput, inputLen)) == 1;
    // Only encryption requires a non-empty result. A recovered block holding no data gives 0 with
    // *pOutputLen = 0.
    if (done && blockLen <= static_cast<size_t>(modulusBytes) && nOutputSize >= 0 &&
        blockLen <= static_cast<size_t>(nOutputSize) && (!bEncrypt || blockLen > 0)) {
        std::memcpy(pOutput, block, blockLen);
        *pOutputLen = static_cast<int32_t>(blockLen);
        result = 0;
    }
    EVP_PKEY_CTX_free(pCtx);
    // The whole buffer is wiped on success and on failure, because it may hold recovered data.
    SecureWipe(block, sizeof(block));
    return result;
}
} // namespace

int32_t RsaRawPublicOperation(const RsaPublicKey* pKey, const unsigned char* pInput, int32_t nInputLen,
                              unsigned char* pOutput, int32_t nOutputSize)
{
    if (pKey == nullptr || pInput == nullptr || pOutput == nullptr)
        return -1;
    const int modulusBytes = EVP_PKEY_get_size(pKey->pKey);
    if (modulusBytes <= 0 || modulusBytes > kMaxModulusBytes || nInputLen <= 0 || nInputLen > modulusBytes ||
        nOutputSize < modulusBytes)
        return -1;
    // Without padding OpenSSL takes exactly a modulus-sized block.
    unsigned char input[kMaxModulusBytes];
    unsigned char block[kMaxModulusBytes];
    // Zero-fills in front of the input to preserve its numeric value, e.g. 100 bytes on a 128-byte
    // modulus get 28 leading zeros.
    const size_t lead = static_cast<size_t>(modulusBytes - nInputLen);
    std::memset(input, 0, lead);
    std::memcpy(input + lead, pInput, static_cast<size_t>(nInputLen));
    size_t blockLen = sizeof(block);
    int32_t result = -1;
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new_from_pkey(nullptr, pKey->pKey, nullptr);
    // OpenSSL refuses a value that is not below the modulus, so such input returns -1.
    if (pCtx != nullptr && EVP_PKEY_encrypt_init(pCtx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(pCtx, RSA_NO_PADDING) == 1 &&
        EVP_PKEY_encrypt(pCtx, block, &blockLen, input, static_cast<size_t>(modulusBytes)) == 1 &&
        blockLen == static_cast<size_t>(modulusBytes)) {
        std::memcpy(pOutput, block, blockLen);
        result = modulusBytes;
    }
    EVP_PKEY_CTX_free(pCtx);
    SecureWipe(input, sizeof(input));
    SecureWipe(block, sizeof(block));
    return result;
}

int RsaPublicEncrypt(const RsaPublicKey* pKey, const unsigned char* pInput, int32_t nInputLen, unsigned char* pOutput,
                     int32_t nOutputSize, int32_t* pOutputLen)
{
    // Encryption shares RsaPublicOperation; only the block type and the input limit differ.
    return RsaPublicOperation(true, pKey, pInput, nInputLen, pOutput, nOutputSize, pOutputLen);
}

int RsaPublicDecrypt(const RsaPublicKey* pKey, const unsigned char* pInput, int32_t nInputLen, unsigned char* pOutput,
                     int32_t nOutputSize, int32_t* pOutputLen)
{
    return RsaPublicOperation(false, pKey, pInput, nInputLen, pOutput, nOutputSize, pOutputLen);
}

int Aes128EcbBlock(const unsigned char* pKey, const unsigned char* pInput, unsigned char* pOutput, bool bEncrypt)
{
    if (pKey == nullptr || pInput == nullptr || pOutput == nullptr)
        return -1;
    EVP_CIPHER_CTX* pCtx = EVP_CIPHER_CTX_new();
    // Larger than one AES block, which leaves room for any extra bytes EVP_CipherUpdate may write.
    unsigned char block[32];
    int len = 0;
    int result = -1;
    // With padding off, one update over 16 bytes yields exactly 16 bytes and needs no final call;
    // the len check enforces this.
    if (pCtx != nullptr && EVP_CipherInit_ex(pCtx, EVP_aes_128_ecb(), nullptr, pKey, nullptr, bEncrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(pCtx, 0) == 1 && EVP_CipherUpdate(pCtx, block, &len, pInput, 16) == 1 && len == 16) {
        std::memcpy(pOutput, block, 16);
        result = 0;
    }
    EVP_CIPHER_CTX_free(pCtx);
    SecureWipe(block, sizeof(block));
    return result;
}

int CryptoRandomBytes(unsigned char* pOutput, int32_t nLength)
{
    if (pOutput == nullptr || nLength < 0)
        return -1;
    // A zero length succeeds without calling RAND_bytes.
    return nLength == 0 || RAND_bytes(pOutput, nLength) == 1 ? 0 : -1;
}
