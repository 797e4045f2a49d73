#ifndef KQ_USERAPI_SE_EMBEDDEDKEYS_H
#define KQ_USERAPI_SE_EMBEDDEDKEYS_H

#include "userapi_se/crypto/KeyCrypto.h"

// The library's built-in handshake key. It is kept only in scrambled form
// (16-byte pieces, each AES-encrypted under a key scattered through a
// key-source block), built anew for every operation and freed after it. Its
// values are build settings; only the public half is in the library.

// Size of a key-source block.
const int kKeySourceBlockSize = 64;

// Restores the first 16 bytes of pPiece in place: an AES-128 ECB decryption
// under the key taken from fixed places of pKeySource (kKeySourceBlockSize
// bytes). Bytes after the 16th are not touched; when the cipher cannot be set
// up nothing changes.
void UnscrambleKeyBlock(unsigned char* pPiece, const unsigned char* pKeySource);

// Builds an RSA public key whose modulus is kept as scrambled 16-byte
// pieces (nModulusLen a multiple of 16) under pKeySource. 0, or -1 with
// *ppKey null. Used by the handshake and system-information key loaders.
int LoadScrambledRsaKey(RsaPublicKey** ppKey, const unsigned char* pModulusPieces, int nModulusLen,
                        const unsigned char* pKeySource, const unsigned char* pExponent, int nExponentLen);

// Builds the handshake RSA public key into *ppKey. 0, or -1 (with *ppKey
// null) when it cannot be built. pszKeyVersion is not used.
int LoadHandshakeKey(RsaPublicKey** ppKey, const char* pszKeyVersion);

// Frees a key made by LoadHandshakeKey or LoadSystemInfoKey (null is fine). 0.
int FreeRsaKey(RsaPublicKey* pKey);

#endif
