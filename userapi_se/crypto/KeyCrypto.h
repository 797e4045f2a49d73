#ifndef KQ_USERAPI_SE_KEYCRYPTO_H
#define KQ_USERAPI_SE_KEYCRYPTO_H

#include <cstdint>

// The cryptography the engine uses for its built-in keys, behind one small
// interface so the same engine code serves every platform: an RSA public key
// from its big-endian modulus and exponent, the raw RSA public operation
// and the two public-key operations with PKCS#1 v1.5 padding, one AES-128 ECB block and random
// bytes. One backend is linked in:
//   KeyCryptoOpenSsl.cpp      Linux, over OpenSSL
//   win/KeyCryptoGcrypt.cpp   Windows, over libgcrypt
// Both give the same bytes for the same key and input (the random padding of
// an encryption aside). Every call makes and frees its own context; any
// thread may call.

// An RSA public key; what it holds is the backend's.
struct RsaPublicKey;

// A new RSA public key (free it with FreeRsaPublicKey), or null when the
// values are refused (empty, or a modulus over 4096 bits).
RsaPublicKey* BuildRsaPublicKey(const unsigned char* pModulus, int32_t nModulusLen, const unsigned char* pExponent,
                                int32_t nExponentLen);

// Frees a key made by BuildRsaPublicKey (null is fine).
void FreeRsaPublicKey(RsaPublicKey* pKey);

// The key's modulus, big-endian without leading zeros, into pOutput when it
// fits nOutputSize. Its length, or -1.
int32_t RsaPublicKeyModulus(const RsaPublicKey* pKey, unsigned char* pOutput, int32_t nOutputSize);

// The raw RSA public operation: pInput (1 to modulus size bytes, its value
// below the modulus) raised to the exponent modulo the modulus, written
// big-endian over exactly the modulus size into pOutput (nOutputSize must
// hold it). The modulus size, or -1 with nothing written.
int32_t RsaRawPublicOperation(const RsaPublicKey* pKey, const unsigned char* pInput, int32_t nInputLen,
                              unsigned char* pOutput, int32_t nOutputSize);

// Encrypts nInputLen bytes (1 to modulus size - 11) with PKCS#1 v1.5 padding
// (block type 2). The ciphertext (modulus size) goes to pOutput when
// nOutputSize holds it. 0 with *pOutputLen set, or -1 with nothing written.
int RsaPublicEncrypt(const RsaPublicKey* pKey, const unsigned char* pInput, int32_t nInputLen, unsigned char* pOutput,
                     int32_t nOutputSize, int32_t* pOutputLen);

// Recovers the data of a PKCS#1 v1.5 block of type 1 (the public-key
// decryption). nInputLen must be 1 to the modulus size and the value below
// the modulus. The data goes to pOutput only when it fits nOutputSize. 0 with
// *pOutputLen set, or -1 with nothing written.
int RsaPublicDecrypt(const RsaPublicKey* pKey, const unsigned char* pInput, int32_t nInputLen, unsigned char* pOutput,
                     int32_t nOutputSize, int32_t* pOutputLen);

// Encrypts (bEncrypt) or decrypts one 16-byte block under a 16-byte AES key,
// ECB, no padding. pInput and pOutput may be the same. 0, or -1 when the
// cipher cannot be set up (pOutput is then untouched).
int Aes128EcbBlock(const unsigned char* pKey, const unsigned char* pInput, unsigned char* pOutput, bool bEncrypt);

// Fills nLength bytes from the backend's cryptographic random generator. 0,
// or -1 when it cannot.
int CryptoRandomBytes(unsigned char* pOutput, int32_t nLength);

#endif
