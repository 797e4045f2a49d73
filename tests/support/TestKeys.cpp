#include "support/TestKeys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>

namespace kqtest {
EVP_PKEY* LoadTestPrivateKey(const std::string& name)
{
    const std::string path = std::string(KQ_TEST_KEY_DIR) + "/" + name + "_private.pem";
    FILE* pFile = std::fopen(path.c_str(), "r");
    if (pFile == nullptr)
        return nullptr;
    EVP_PKEY* pKey = PEM_read_PrivateKey(pFile, nullptr, nullptr, nullptr);
    std::fclose(pFile);
    return pKey;
}

TestBytes RsaModulus(EVP_PKEY* pKey)
{
    BIGNUM* n = nullptr;
    if (pKey == nullptr || EVP_PKEY_get_bn_param(pKey, OSSL_PKEY_PARAM_RSA_N, &n) != 1)
        return TestBytes();
    TestBytes out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    BN_free(n);
    return out;
}

TestBytes RsaPrivateEncrypt(EVP_PKEY* pKey, const TestBytes& data)
{
    TestBytes out(static_cast<size_t>(EVP_PKEY_get_size(pKey)));
    size_t outLen = out.size();
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new_from_pkey(nullptr, pKey, nullptr);
    const bool ok = pCtx != nullptr && EVP_PKEY_sign_init(pCtx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(pCtx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_sign(pCtx, out.data(), &outLen, data.data(), data.size()) == 1;
    EVP_PKEY_CTX_free(pCtx);
    if (!ok)
        return TestBytes();
    out.resize(outLen);
    return out;
}

bool RsaPrivateDecrypt(EVP_PKEY* pKey, const unsigned char* pData, size_t length, TestBytes& plain)
{
    plain.assign(static_cast<size_t>(EVP_PKEY_get_size(pKey)), 0);
    size_t plainLen = plain.size();
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new_from_pkey(nullptr, pKey, nullptr);
    const bool ok = pCtx != nullptr && EVP_PKEY_decrypt_init(pCtx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(pCtx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_decrypt(pCtx, plain.data(), &plainLen, pData, length) == 1;
    EVP_PKEY_CTX_free(pCtx);
    plain.resize(ok ? plainLen : 0);
    return ok;
}

TestBytes BytesFromHex(const std::string& hex)
{
    TestBytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}
} // namespace kqtest
