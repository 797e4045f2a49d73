/*
 * Rebuilds the built-in handshake RSA public key: the 128-byte modulus is copied from its stored
 * pieces, each 16-byte block is passed in place through Aes128EcbBlock under a key gathered from a
 * key-source block, and the result goes to BuildRsaPublicKey. The temporary key and modulus bytes
 * are cleansed after use.
 */
#include "userapi_se/EmbeddedKeys.h"

#include "userapi_se/KeyCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

namespace
{
#include "userapi_se/EmbeddedKeyLayout.inc"
#include "userapi_se/HandshakeKeyData.inc"

static_assert(sizeof(kKeySourcePlaces) == 16, "a scrambling key has 16 places");
static_assert(kKeySourceSize == static_cast<unsigned>(kKeySourceBlockSize), "key-source block size");
static_assert(sizeof(kHandshakeModulusPieces) == 128, "handshake modulus is 1024 bits");
} // namespace

void UnscrambleKeyBlock(unsigned char* pPiece, const unsigned char* pKeySource)
{
    if (pPiece == nullptr || pKeySource == nullptr)
        return;
    unsigned char key[16];
    // Each of the 16 key bytes is taken from the key source at the position that the layout table
    // gives.
    for (int i = 0; i < 16; ++i)
        key[i] = pKeySource[kKeySourcePlaces[i]];
    Aes128EcbBlock(key, pPiece, pPiece, false);
    OPENSSL_cleanse(key, sizeof(key));
}

int LoadHandshakeKey(EVP_PKEY** ppKey, const char* /*pszKeyVersion*/)
{
    if (ppKey == nullptr)
        return -1;
    unsigned char modulus[sizeof(kHandshakeModulusPieces)];
    std::memcpy(modulus, kHandshakeModulusPieces, sizeof(modulus));
    for (size_t i = 0; i < sizeof(modulus); i += 16)
        UnscrambleKeyBlock(modulus + i, kHandshakeKeySource);
    *ppKey = BuildRsaPublicKey(modulus, static_cast<int32_t>(sizeof(modulus)),
                               kHandshakeExponent, static_cast<int32_t>(sizeof(kHandshakeExponent)));
    OPENSSL_cleanse(modulus, sizeof(modulus));
    return *ppKey != nullptr ? 0 : -1;
}

int FreeRsaKey(EVP_PKEY* pKey)
{
    EVP_PKEY_free(pKey);
    return 0;
}
