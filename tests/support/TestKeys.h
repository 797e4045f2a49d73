#ifndef KQ_TESTS_SUPPORT_TESTKEYS_H
#define KQ_TESTS_SUPPORT_TESTKEYS_H

#include <openssl/types.h>

#include <string>
#include <vector>

// The private halves of the project's own RSA keys, kept for tests and the
// test front only (tools/testfront/keys): "handshake" (1024 bits) and
// "sysinfo" (2048 bits). The library ships only the public halves.
namespace testkeys
{
using Bytes = std::vector<unsigned char>;

// Loads tools/testfront/keys/<name>_private.pem; null when it cannot.
EVP_PKEY* LoadPrivateKey(const std::string& name);
// The key's modulus, big-endian.
Bytes Modulus(EVP_PKEY* pKey);
// PKCS#1 v1.5 block type 1 under the private key (what a front sends as
// handshake data). Empty on failure.
Bytes PrivateEncrypt(EVP_PKEY* pKey, const Bytes& data);
// PKCS#1 v1.5 block type 2 decryption under the private key. false on failure.
bool PrivateDecrypt(EVP_PKEY* pKey, const unsigned char* pData, size_t length, Bytes& plain);
// "0a1b" -> {0x0a, 0x1b}
Bytes FromHex(const std::string& hex);
} // namespace testkeys

#endif
