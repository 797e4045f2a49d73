#ifndef KQ_USERAPI_SE_SYSTEMINFOKEYS_H
#define KQ_USERAPI_SE_SYSTEMINFOKEYS_H

#include "userapi_se/crypto/KeyCrypto.h"

#include <cstdint>

// The two keys of the system-information record (trader library only): the
// RSA public key that encrypts the terminal's text (2048 bits, kept
// scrambled like the handshake key) and the AES-128 key of a record's first
// 16 bytes (kept as single bytes scattered through filler). Both are build
// settings; each use builds the key and discards it.

// Size of the system-information key's modulus, and so of its ciphertext.
const int32_t kSystemInfoCipherSize = 256;

// Builds the system-information RSA public key into *ppKey (free it with
// FreeRsaKey). 0, or -1 with *ppKey null when it cannot be built.
int LoadSystemInfoKey(RsaPublicKey** ppKey);

// Encrypts 1 to 245 bytes with PKCS#1 v1.5 padding into pOutput (256 bytes).
// 0 with *pOutputLen = 256, or -1 with nothing written.
int EncryptSystemInfo(const unsigned char* pData, int32_t nDataLen, unsigned char* pOutput, int32_t* pOutputLen);

// Writes the 16-byte record header key into pKey.
void GatherBlockKey(unsigned char* pKey);

// Decrypts the first 16 bytes of pBuffer in place (AES-128 ECB under the
// record header key); later bytes are not touched. 0, or -1 when the cipher
// cannot be set up (the buffer is then unchanged).
int DecryptSystemInfoBlock(unsigned char* pBuffer);

#endif
