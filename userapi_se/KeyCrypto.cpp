/*
 * Builds RSA public keys from raw big-endian modulus and exponent bytes, runs the two public-key
 * PKCS#1 v1.5 operations on them, and handles one AES-128 ECB block in either direction, using
 * OpenSSL's EVP and parameter-builder interfaces. Each function checks its pointers and lengths
 * before OpenSSL is reached, makes its own context and frees it on every path, and answers 0 or -1
 * (a key or null for the builder). Buffers that held recovered data or cipher output are cleansed
 * before returning. The RSA functions take a key from BuildRsaPublicKey and do not free it.
 */
#include "userapi_se/KeyCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>

namespace
{
// Largest modulus the helpers handle (4096 bits).
const int kMaxModulusBytes = 512;
// PKCS#1 v1.5 padding takes at least 11 bytes of the block.
const int kPkcs1Overhead = 11;
} // namespace

EVP_PKEY* BuildRsaPublicKey(const unsigned char* pModulus, int32_t nModulusLen,
                            const unsigned char* pExponent, int32_t nExponentLen)
{
    if (pModulus == nullptr || pExponent == nullptr || nModulusLen <= 0 || nExponentLen <= 0)
        return nullptr;
    EVP_PKEY* pKey = nullptr;
    // BN_bin2bn reads the bytes as a big-endian unsigned number; e.g. exponent bytes 01 00 01 give
    // 65537.
    BIGNUM* n = BN_bin2bn(pModulus, nModulusLen, nullptr);
    BIGNUM* e = BN_bin2bn(pExponent, nExponentLen, nullptr);
    OSSL_PARAM_BLD* pBuild = OSSL_PARAM_BLD_new();
    OSSL_PARAM* pParams = nullptr;
    EVP_PKEY_CTX* pCtx = nullptr;
    // Each step runs only when the one before succeeded; the assignments inside the condition keep
    // pParams and pCtx set, so the frees below release whatever was made whichever step failed.
    if (n != nullptr && e != nullptr && pBuild != nullptr
        && OSSL_PARAM_BLD_push_BN(pBuild, OSSL_PKEY_PARAM_RSA_N, n) == 1
        && OSSL_PARAM_BLD_push_BN(pBuild, OSSL_PKEY_PARAM_RSA_E, e) == 1
        && (pParams = OSSL_PARAM_BLD_to_param(pBuild)) != nullptr
        && (pCtx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr)) != nullptr
        && EVP_PKEY_fromdata_init(pCtx) == 1)
    {
        // Asks for a public-only key; on failure pKey is forced back to null so the caller never
        // receives a partly built key.
        if (EVP_PKEY_fromdata(pCtx, &pKey, EVP_PKEY_PUBLIC_KEY, pParams) != 1)
            pKey = nullptr;
    }
    EVP_PKEY_CTX_free(pCtx);
    OSSL_PARAM_free(pParams);
    OSSL_PARAM_BLD_free(pBuild);
    BN_free(e);
    BN_free(n);
    return pKey;
}

int RsaPublicEncrypt(EVP_PKEY* pKey, const unsigned char* pInput, int32_t nInputLen,
                     unsigned char* pOutput, int32_t nOutputSize, int32_t* pOutputLen)
{
    if (pKey == nullptr || pInput == nullptr || pOutput == nullptr || pOutputLen == nullptr)
        return -1;
    // The modulus size in bytes, e.g. 128 for a 1024-bit key: the ciphertext is exactly that long,
    // so nOutputSize must be at least 128 and the input 1 to 128 - 11 = 117 bytes.
    const int modulusBytes = EVP_PKEY_get_size(pKey);
    if (modulusBytes <= kPkcs1Overhead || modulusBytes > kMaxModulusBytes || nOutputSize < modulusBytes
        || nInputLen <= 0 || nInputLen > modulusBytes - kPkcs1Overhead)
        return -1;
    int result = -1;
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new_from_pkey(nullptr, pKey, nullptr);
    // outLen tells OpenSSL how much room pOutput has; it is the modulus size, already checked
    // against nOutputSize.
    size_t outLen = static_cast<size_t>(modulusBytes);
    if (pCtx != nullptr && EVP_PKEY_encrypt_init(pCtx) == 1
        && EVP_PKEY_CTX_set_rsa_padding(pCtx, RSA_PKCS1_PADDING) == 1
        && EVP_PKEY_encrypt(pCtx, pOutput, &outLen, pInput, static_cast<size_t>(nInputLen)) == 1
        && outLen > 0)
    {
        *pOutputLen = static_cast<int32_t>(outLen);
        result = 0;
    }
    EVP_PKEY_CTX_free(pCtx);
    return result;
}

int RsaPublicDecrypt(EVP_PKEY* pKey, const unsigned char* pInput, int32_t nInputLen,
                     unsigned char* pOutput, int32_t nOutputSize, int32_t* pOutputLen)
{
    if (pKey == nullptr || pInput == nullptr || pOutput == nullptr || pOutputLen == nullptr)
        return -1;
    const int modulusBytes = EVP_PKEY_get_size(pKey);
    // Ciphertext longer than the modulus is refused, and a modulus over 512 bytes could not fit
    // the recovery buffer plain.
    if (modulusBytes <= 0 || modulusBytes > kMaxModulusBytes || nInputLen <= 0 || nInputLen > modulusBytes)
        return -1;
    // Recover into a block of the modulus size first: what reaches the
    // caller's buffer is checked against its size.
    unsigned char plain[kMaxModulusBytes];
    size_t plainLen = sizeof(plain);
    int result = -1;
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new_from_pkey(nullptr, pKey, nullptr);
    // The recovered length is checked against both the modulus size and nOutputSize before any
    // byte reaches pOutput, so on failure the caller's buffer and *pOutputLen are left untouched.
    if (pCtx != nullptr && EVP_PKEY_verify_recover_init(pCtx) == 1
        && EVP_PKEY_CTX_set_rsa_padding(pCtx, RSA_PKCS1_PADDING) == 1
        && EVP_PKEY_verify_recover(pCtx, plain, &plainLen, pInput, static_cast<size_t>(nInputLen)) == 1
        && plainLen <= static_cast<size_t>(modulusBytes) && nOutputSize >= 0
        && plainLen <= static_cast<size_t>(nOutputSize))
    {
        std::memcpy(pOutput, plain, plainLen);
        *pOutputLen = static_cast<int32_t>(plainLen);
        result = 0;
    }
    EVP_PKEY_CTX_free(pCtx);
    // plain is cleansed on success and failure alike, so recovered data remains only in the
    // caller's buffer.
    OPENSSL_cleanse(plain, sizeof(plain));
    return result;
}

int Aes128EcbBlock(const unsigned char* pKey, const unsigned char* pInput,
                   unsigned char* pOutput, bool bEncrypt)
{
    if (pKey == nullptr || pInput == nullptr || pOutput == nullptr)
        return -1;
    EVP_CIPHER_CTX* pCtx = EVP_CIPHER_CTX_new();
    unsigned char block[32];
    int len = 0;
    int result = -1;
    // bEncrypt selects the direction in one EVP_CipherInit_ex call: 1 encrypts, 0 decrypts.
    if (pCtx != nullptr
        && EVP_CipherInit_ex(pCtx, EVP_aes_128_ecb(), nullptr, pKey, nullptr, bEncrypt ? 1 : 0) == 1
        && EVP_CIPHER_CTX_set_padding(pCtx, 0) == 1
        && EVP_CipherUpdate(pCtx, block, &len, pInput, 16) == 1 && len == 16)
    {
        // The result is written only after a full 16-byte block came back in block, which is why
        // pInput and pOutput may be the same buffer.
        std::memcpy(pOutput, block, 16);
        result = 0;
    }
    EVP_CIPHER_CTX_free(pCtx);
    // block is cleansed on every path so no cipher output stays on the stack.
    OPENSSL_cleanse(block, sizeof(block));
    return result;
}
