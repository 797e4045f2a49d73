#ifndef KQ_USERAPI_SE_HANDSHAKERSA_H
#define KQ_USERAPI_SE_HANDSHAKERSA_H

#include <cstdint>

// The RSA operations of the API handshake, under the built-in handshake
// public key (1024 bits), PKCS#1 v1.5 padding. Each call builds the key and
// frees it before returning. pszKeyVersion is not used.

// Size of the handshake key's modulus, and so of every ciphertext.
const int32_t kHandshakeModulusSize = 128;

// Encrypts 1 to 117 bytes into pOutput (nOutputSize must be at least 128).
// 0 with *pOutputLen = 128, or -1 with nothing stored.
int HandshakeRsaEncrypt(const unsigned char* pInput, int32_t nInputLen, unsigned char* pOutput, int32_t nOutputSize,
                        int32_t* pOutputLen, const char* pszKeyVersion);

// Public-key decryption (PKCS#1 v1.5 block type 1) of 1 to 128 bytes. The
// recovered data is written to pOutput only when it holds at most
// nOutputSize bytes: 0 with *pOutputLen set; otherwise -1, and neither
// pOutput nor *pOutputLen is touched.
int HandshakeRsaDecrypt(const unsigned char* pInput, int32_t nInputLen, unsigned char* pOutput, int32_t nOutputSize,
                        int32_t* pOutputLen, const char* pszKeyVersion);

#endif
