/*
 * Runs the handshake's RSA operations. Each function loads the key with LoadHandshakeKey, makes
 * one KeyCrypto call and frees the key with FreeRsaKey whether or not that call succeeded.
 */
#include "userapi_se/crypto/HandshakeRsa.h"

#include "userapi_se/crypto/EmbeddedKeys.h"
#include "userapi_se/crypto/KeyCrypto.h"

int HandshakeRsaEncrypt(const unsigned char* pInput, int32_t nInputLen, unsigned char* pOutput, int32_t nOutputSize,
                        int32_t* pOutputLen, const char* pszKeyVersion)
{
    RsaPublicKey* pKey = nullptr;
    if (LoadHandshakeKey(&pKey, pszKeyVersion) != 0)
        return -1;
    int32_t outLen = 0;
    const int result = RsaPublicEncrypt(pKey, pInput, nInputLen, pOutput, nOutputSize, &outLen);
    FreeRsaKey(pKey);
    // An empty result also fails, so *pOutputLen is written only for a positive length.
    if (result != 0 || outLen <= 0)
        return -1;
    *pOutputLen = outLen;
    return 0;
}

int HandshakeRsaDecrypt(const unsigned char* pInput, int32_t nInputLen, unsigned char* pOutput, int32_t nOutputSize,
                        int32_t* pOutputLen, const char* pszKeyVersion)
{
    // Input longer than the 128-byte modulus is refused before any key is loaded.
    if (pInput == nullptr || nInputLen < 1 || nInputLen > kHandshakeModulusSize)
        return -1;
    RsaPublicKey* pKey = nullptr;
    if (LoadHandshakeKey(&pKey, pszKeyVersion) != 0)
        return -1;
    const int result = RsaPublicDecrypt(pKey, pInput, nInputLen, pOutput, nOutputSize, pOutputLen);
    FreeRsaKey(pKey);
    return result;
}
