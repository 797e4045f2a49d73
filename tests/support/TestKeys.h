#ifndef KQ_TESTS_SUPPORT_TESTKEYS_H
#define KQ_TESTS_SUPPORT_TESTKEYS_H

#include <openssl/types.h>

#include <string>
#include <vector>

// The private halves of the project's own RSA keys, kept for tests and the
// test front only (tools/testfront/keys): "handshake" (1024 bits) and
// "sysinfo" (2048 bits). The library ships only the public halves.
namespace kqtest {
using TestBytes = std::vector<unsigned char>;

// Loads tools/testfront/keys/<name>_private.pem; null when it cannot.
EVP_PKEY* LoadTestPrivateKey(const std::string& name);
// The key's modulus, big-endian.
TestBytes RsaModulus(EVP_PKEY* pKey);
// PKCS#1 v1.5 block type 1 under the private key (what a front sends as
// handshake data). Empty on failure.
TestBytes RsaPrivateEncrypt(EVP_PKEY* pKey, const TestBytes& data);
// PKCS#1 v1.5 block type 2 decryption under the private key. false on failure.
bool RsaPrivateDecrypt(EVP_PKEY* pKey, const unsigned char* pData, size_t length, TestBytes& plain);
// "0a1b" -> {0x0a, 0x1b}
TestBytes BytesFromHex(const std::string& hex);
} // namespace kqtest

#endif
