/*
 * Restores an RSA public modulus stored as AES-encrypted 16-byte pieces and builds the key from
 * it. Each piece is decrypted in place under a 16-byte key gathered from fixed places of a
 * key-source block, the restored modulus goes to BuildRsaPublicKey, and the stack copy is wiped
 * whether or not the key was built. LoadHandshakeKey applies this to the handshake tables included
 * into this unit.
 */
#include "userapi_se/crypto/EmbeddedKeys.h"

#include "userapi_se/crypto/KeyCrypto.h"

#include "datastruct/SecureWipe.h"

#include <cstring>

namespace {
#include "userapi_se/EmbeddedKeyLayout.inc"
#include "userapi_se/HandshakeKeyData.inc"

// Compile-time checks that the included tables have the sizes the code below relies on.
static_assert(sizeof(kKeySourcePlaces) == 16, "a scrambling key has 16 places");
static_assert(kKeySourceSize == static_cast<unsigned>(kKeySourceBlockSize), "key-source block size");
static_assert(sizeof(kHandshakeModulusPieces) == 128, "handshake modulus is 1024 bits");
} // namespace

void UnscrambleKeyBlock(unsigned char* pPiece, const unsigned char* pKeySource)
{
    if (pPiece == nullptr || pKeySource == nullptr)
        return;
    unsigned char key[16];
    // Key byte i comes from position kKeySourcePlaces[i] of the key-source block.
    for (int i = 0; i < 16; ++i)
        key[i] = pKeySource[kKeySourcePlaces[i]];
    Aes128EcbBlock(key, pPiece, pPiece, false);
    SecureWipe(key, sizeof(key));
}

int LoadScrambledRsaKey(RsaPublicKey** ppKey, const unsigned char* pModulusPieces, int nModulusLen,
                        const unsigned char* pKeySource, const unsigned char* pExponent, int nExponentLen)
{
    if (ppKey == nullptr)
        return -1;
    *ppKey = nullptr;
    // Room for a 512-byte modulus; longer lengths and any length that is not a multiple of 16 are
    // refused before copying.
    unsigned char modulus[512];
    if (pModulusPieces == nullptr || nModulusLen <= 0 || nModulusLen % 16 != 0 ||
        nModulusLen > static_cast<int>(sizeof(modulus)))
        return -1;
    std::memcpy(modulus, pModulusPieces, static_cast<size_t>(nModulusLen));
    // Each 16-byte piece is restored in turn; e.g. a 128-byte modulus takes eight calls.
    for (int i = 0; i < nModulusLen; i += 16)
        UnscrambleKeyBlock(modulus + i, pKeySource);
    *ppKey = BuildRsaPublicKey(modulus, nModulusLen, pExponent, nExponentLen);
    SecureWipe(modulus, sizeof(modulus));
    // Success is judged only by whether BuildRsaPublicKey returned a key.
    return *ppKey != nullptr ? 0 : -1;
}

int LoadHandshakeKey(RsaPublicKey** ppKey, const char* /*pszKeyVersion*/)
{
    return LoadScrambledRsaKey(ppKey, kHandshakeModulusPieces, static_cast<int>(sizeof(kHandshakeModulusPieces)),
                               kHandshakeKeySource, kHandshakeExponent, static_cast<int>(sizeof(kHandshakeExponent)));
}

int FreeRsaKey(RsaPublicKey* pKey)
{
    FreeRsaPublicKey(pKey);
    return 0;
}
