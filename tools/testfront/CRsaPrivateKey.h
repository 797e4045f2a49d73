#ifndef KQ_TOOLS_TESTFRONT_CRSAPRIVATEKEY_H
#define KQ_TOOLS_TESTFRONT_CRSAPRIVATEKEY_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// An RSA private key of the test fixtures (tools/testfront/keys), for the
// test front and the tests: read from an unencrypted PKCS#8 PEM file
// ("-----BEGIN PRIVATE KEY-----", a PrivateKeyInfo around a PKCS#1
// RSAPrivateKey) and used for the two private-key operations with PKCS#1
// v1.5 padding. The modular power itself is the library's crypto backend
// (userapi_se/crypto/KeyCrypto.h) with the private exponent in the place of
// the public one; the padding is added and checked here, byte by byte. Every
// length read from the file is checked before use; anything that is not
// such a key is refused. The private exponent is wiped when the key goes.
// Thread: any thread; nothing changes once the key is read.
class CRsaPrivateKey
{
public:
    using Bytes = std::vector<unsigned char>;

    // The key of a PEM file, or null when the file cannot be read or holds
    // no such key.
    static std::unique_ptr<CRsaPrivateKey> FromPemFile(const std::string& path);
    // The key of a PEM text, or null.
    static std::unique_ptr<CRsaPrivateKey> FromPem(const std::string& text);
    // The key of the DER bytes of a PrivateKeyInfo, or null.
    static std::unique_ptr<CRsaPrivateKey> FromDer(const unsigned char* pData, size_t length);

    ~CRsaPrivateKey();
    CRsaPrivateKey(const CRsaPrivateKey&) = delete;
    CRsaPrivateKey& operator=(const CRsaPrivateKey&) = delete;

    // The modulus and the public exponent, big-endian without leading zeros.
    const Bytes& Modulus() const { return m_modulus; }
    const Bytes& PublicExponent() const { return m_publicExponent; }
    // The modulus size in bytes: the size of every block.
    size_t BlockSize() const { return m_modulus.size(); }

    // A PKCS#1 v1.5 block of type 1 around length bytes (0 to BlockSize() -
    // 11) under the private key: what the public operation recovers. false
    // (and out emptied) when the data does not fit or the operation fails.
    bool PrivateEncrypt(const unsigned char* pData, size_t length, Bytes* out) const;
    // The data of a PKCS#1 v1.5 block of type 2 (1 to BlockSize() bytes, its
    // value below the modulus) under the private key. false (and plain
    // emptied) when the block is refused.
    bool PrivateDecrypt(const unsigned char* pData, size_t length, Bytes* plain) const;

private:
    CRsaPrivateKey(Bytes modulus, Bytes publicExponent, Bytes privateExponent);
    // The block raised to the private exponent, over BlockSize() bytes.
    bool PrivateOperation(const unsigned char* pInput, size_t length, Bytes* out) const;

    Bytes m_modulus;
    Bytes m_publicExponent;
    Bytes m_privateExponent;
};

#endif
