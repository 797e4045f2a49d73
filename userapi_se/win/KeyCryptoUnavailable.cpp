// PLACEHOLDER for Windows builds until the Windows crypto backend lands:
// every key operation fails cleanly (no key, -1), so a login that needs
// the handshake key or the password block is refused rather than sent
// wrong. The backend replaces this file in the Windows source list
// (cmake/Windows.cmake, KQ_WINDOWS_CRYPTO_SOURCES).
#include "userapi_se/KeyCrypto.h"

EVP_PKEY* BuildRsaPublicKey(const unsigned char*, int32_t, const unsigned char*, int32_t)
{
    return nullptr;
}

void FreeRsaPublicKey(EVP_PKEY*)
{
}

int RsaPublicEncrypt(EVP_PKEY*, const unsigned char*, int32_t, unsigned char*, int32_t, int32_t*)
{
    return -1;
}

int RsaPublicDecrypt(EVP_PKEY*, const unsigned char*, int32_t, unsigned char*, int32_t, int32_t*)
{
    return -1;
}

int Aes128EcbBlock(const unsigned char*, const unsigned char*, unsigned char*, bool)
{
    return -1;
}
