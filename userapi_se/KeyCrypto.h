#ifndef KQ_USERAPI_SE_KEYCRYPTO_H
#define KQ_USERAPI_SE_KEYCRYPTO_H

#include "userapi_se/RsaKeyType.h"

#include <cstdint>

// Small helpers over OpenSSL's EVP interfaces for the library's built-in
// keys: an RSA public key from its big-endian modulus and exponent, the two
// RSA public-key operations with PKCS#1 v1.5 padding, and one AES-128 ECB
// block. Every call makes and frees its own context; any thread may call.

// A new RSA public key, or null when OpenSSL refuses the values. Freed with
// FreeRsaPublicKey.
EVP_PKEY* BuildRsaPublicKey(const unsigned char* pModulus, int32_t nModulusLen,
                            const unsigned char* pExponent, int32_t nExponentLen);

void FreeRsaPublicKey(EVP_PKEY* pKey);

// Encrypts nInputLen bytes (1 to modulus size - 11) with PKCS#1 v1.5 padding
// (block type 2). The ciphertext (modulus size) goes to pOutput when
// nOutputSize holds it. 0 with *pOutputLen set, or -1 with nothing written.
int RsaPublicEncrypt(EVP_PKEY* pKey, const unsigned char* pInput, int32_t nInputLen,
                     unsigned char* pOutput, int32_t nOutputSize, int32_t* pOutputLen);

// Recovers the data of a PKCS#1 v1.5 block of type 1 (the public-key
// decryption). nInputLen must be 1 to the modulus size. The data goes to
// pOutput only when it fits nOutputSize. 0 with *pOutputLen set, or -1 with
// nothing written.
int RsaPublicDecrypt(EVP_PKEY* pKey, const unsigned char* pInput, int32_t nInputLen,
                     unsigned char* pOutput, int32_t nOutputSize, int32_t* pOutputLen);

// Encrypts (bEncrypt) or decrypts one 16-byte block under a 16-byte AES key,
// ECB, no padding. pInput and pOutput may be the same. 0, or -1 when the
// cipher cannot be set up (pOutput is then untouched).
int Aes128EcbBlock(const unsigned char* pKey, const unsigned char* pInput,
                   unsigned char* pOutput, bool bEncrypt);

#endif
