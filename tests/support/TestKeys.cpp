/*
 * Test helpers over CRsaPrivateKey: a null key or a failed call gives an empty vector or false
 * rather than an error the test must check.
 */
#include "support/TestKeys.h"

namespace kqtest {
std::unique_ptr<CRsaPrivateKey> LoadTestPrivateKey(const std::string& name)
{
    return CRsaPrivateKey::FromPemFile(std::string(KQ_TEST_KEY_DIR) + "/" + name + "_private.pem");
}

TestBytes RsaModulus(const CRsaPrivateKey* pKey)
{
    return pKey != nullptr ? pKey->Modulus() : TestBytes();
}

TestBytes RsaPrivateEncrypt(const CRsaPrivateKey* pKey, const TestBytes& data)
{
    TestBytes out;
    if (pKey == nullptr || !pKey->PrivateEncrypt(data.data(), data.size(), &out))
        return TestBytes();
    return out;
}

bool RsaPrivateDecrypt(const CRsaPrivateKey* pKey, const unsigned char* pData, size_t length, TestBytes& plain)
{
    // Cleared first, so a null key leaves plain empty.
    plain.clear();
    return pKey != nullptr && pKey->PrivateDecrypt(pData, length, &plain);
}

TestBytes BytesFromHex(const std::string& hex)
{
    TestBytes out;
    // Reads two hex digits per byte; an odd last digit is dropped, so "0a1" gives {0x0a}.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}
} // namespace kqtest
