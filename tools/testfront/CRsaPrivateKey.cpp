#include "tools/testfront/CRsaPrivateKey.h"

#include "datastruct/SecureWipe.h"
#include "userapi_se/crypto/KeyCrypto.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {
using Bytes = CRsaPrivateKey::Bytes;

// Largest modulus the crypto backend takes (4096 bits); a PKCS#1 v1.5 block
// needs 11 bytes of it at least, 8 of them padding.
const size_t kMaxModulusBytes = 512;
const size_t kPkcs1Overhead = 11;
const size_t kMinPadding = 8;
// A key file is a few kilobytes; anything much longer is no key of ours.
const long kMaxPemFileSize = 64 * 1024;

const char kPemBegin[] = "-----BEGIN PRIVATE KEY-----";
const char kPemEnd[] = "-----END PRIVATE KEY-----";

// DER tags.
const unsigned char kTagInteger = 0x02;
const unsigned char kTagOctetString = 0x04;
const unsigned char kTagNull = 0x05;
const unsigned char kTagObjectId = 0x06;
const unsigned char kTagSequence = 0x30;
// 1.2.840.113549.1.1.1 (rsaEncryption).
const unsigned char kRsaEncryptionOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};

// The value of a base64 character, -1 for any other.
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Strict base64 over a PEM body: line ends and blanks are skipped, "="
// only ends the text (at most two, completing the last group of four), and
// any other character refuses it.
bool DecodeBase64(const std::string& text, Bytes* out)
{
    out->clear();
    uint32_t group = 0;
    int count = 0;
    int padding = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t')
            continue;
        if (c == '=') {
            ++padding;
            if (padding > 2 || count + padding > 4)
                return false;
            continue;
        }
        const int value = Base64Value(c);
        if (value < 0 || padding > 0)
            return false;
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++count == 4) {
            out->push_back(static_cast<unsigned char>(group >> 16));
            out->push_back(static_cast<unsigned char>(group >> 8));
            out->push_back(static_cast<unsigned char>(group));
            group = 0;
            count = 0;
        }
    }
    if (padding > 0) {
        // "xx==" carries one byte, "xxx=" two; the unused bits must be zero.
        if (count + padding != 4)
            return false;
        if (count == 2) {
            if ((group & 0x0f) != 0)
                return false;
            out->push_back(static_cast<unsigned char>(group >> 4));
        } else {
            if ((group & 0x03) != 0)
                return false;
            out->push_back(static_cast<unsigned char>(group >> 10));
            out->push_back(static_cast<unsigned char>(group >> 2));
        }
        return true;
    }
    return count == 0;
}

// The bytes left of a DER element's contents, read front to back.
struct DerCursor
{
    const unsigned char* pData;
    size_t left;
};

// One element of the given tag at the cursor: its contents go to
// *pContents and the cursor moves past it. Definite lengths only, in their
// shortest form, and never past what is left.
bool ReadElement(DerCursor* pCursor, unsigned char tag, DerCursor* pContents)
{
    if (pCursor->left < 2 || pCursor->pData[0] != tag)
        return false;
    size_t length = pCursor->pData[1];
    size_t header = 2;
    if (length & 0x80) {
        const size_t lengthBytes = length & 0x7f;
        // 0x80 is the indefinite form; over four length bytes is no key.
        if (lengthBytes == 0 || lengthBytes > 4 || pCursor->left - 2 < lengthBytes)
            return false;
        length = 0;
        for (size_t i = 0; i < lengthBytes; ++i)
            length = (length << 8) | pCursor->pData[2 + i];
        // The shortest form: no leading zero byte, and the long form only
        // for 128 and over.
        if (pCursor->pData[2] == 0 || length < 0x80)
            return false;
        header += lengthBytes;
    }
    if (pCursor->left - header < length)
        return false;
    pContents->pData = pCursor->pData + header;
    pContents->left = length;
    pCursor->pData += header + length;
    pCursor->left -= header + length;
    return true;
}

// A non-negative INTEGER, big-endian without its leading zeros (zero is
// an empty value). A negative value or a padded encoding is refused.
bool ReadUnsigned(DerCursor* pCursor, Bytes* pValue)
{
    DerCursor contents;
    if (!ReadElement(pCursor, kTagInteger, &contents) || contents.left == 0)
        return false;
    const unsigned char* p = contents.pData;
    size_t n = contents.left;
    if (p[0] & 0x80)
        return false;
    if (p[0] == 0 && n > 1) {
        if ((p[1] & 0x80) == 0)
            return false;
        ++p;
        --n;
    }
    if (n == 1 && p[0] == 0)
        n = 0;
    pValue->assign(p, p + n);
    return true;
}

// An INTEGER that must be zero (the version members).
bool ReadZero(DerCursor* pCursor)
{
    Bytes value;
    return ReadUnsigned(pCursor, &value) && value.empty();
}

// a < b, both big-endian without leading zeros.
bool Below(const Bytes& a, const Bytes& b)
{
    if (a.size() != b.size())
        return a.size() < b.size();
    return std::memcmp(a.data(), b.data(), a.size()) < 0;
}
} // namespace

std::unique_ptr<CRsaPrivateKey> CRsaPrivateKey::FromPemFile(const std::string& path)
{
    FILE* pFile = std::fopen(path.c_str(), "rb");
    if (pFile == nullptr)
        return nullptr;
    std::string text;
    char buffer[4096];
    size_t read = 0;
    bool tooLong = false;
    while ((read = std::fread(buffer, 1, sizeof(buffer), pFile)) > 0) {
        text.append(buffer, read);
        if (text.size() > static_cast<size_t>(kMaxPemFileSize)) {
            tooLong = true;
            break;
        }
    }
    std::fclose(pFile);
    std::unique_ptr<CRsaPrivateKey> key = tooLong ? nullptr : FromPem(text);
    SecureWipe(&text[0], text.size());
    SecureWipe(buffer, sizeof(buffer));
    return key;
}

std::unique_ptr<CRsaPrivateKey> CRsaPrivateKey::FromPem(const std::string& text)
{
    // The first block of the label, its markers each on a line of its own.
    const size_t begin = text.find(kPemBegin);
    if (begin == std::string::npos || (begin > 0 && text[begin - 1] != '\n'))
        return nullptr;
    const size_t bodyStart = begin + sizeof(kPemBegin) - 1;
    const size_t end = text.find(kPemEnd, bodyStart);
    if (end == std::string::npos || text[end - 1] != '\n')
        return nullptr;
    const size_t after = end + sizeof(kPemEnd) - 1;
    if (after < text.size() && text[after] != '\n' && text[after] != '\r')
        return nullptr;
    if (bodyStart >= text.size() || (text[bodyStart] != '\n' && text[bodyStart] != '\r'))
        return nullptr;
    Bytes der;
    std::unique_ptr<CRsaPrivateKey> key;
    if (DecodeBase64(text.substr(bodyStart, end - bodyStart), &der))
        key = FromDer(der.data(), der.size());
    SecureWipe(der.data(), der.size());
    return key;
}

std::unique_ptr<CRsaPrivateKey> CRsaPrivateKey::FromDer(const unsigned char* pData, size_t length)
{
    if (pData == nullptr)
        return nullptr;
    // PrivateKeyInfo ::= SEQUENCE { version 0, AlgorithmIdentifier
    // { rsaEncryption, NULL }, OCTET STRING RSAPrivateKey, [0] attributes
    // (optional, not read) }, nothing after it.
    DerCursor input{pData, length};
    DerCursor info;
    DerCursor algorithm;
    DerCursor oid;
    DerCursor octets;
    if (!ReadElement(&input, kTagSequence, &info) || input.left != 0 || !ReadZero(&info) ||
        !ReadElement(&info, kTagSequence, &algorithm) || !ReadElement(&algorithm, kTagObjectId, &oid) ||
        oid.left != sizeof(kRsaEncryptionOid) || std::memcmp(oid.pData, kRsaEncryptionOid, oid.left) != 0)
        return nullptr;
    if (algorithm.left != 0) {
        DerCursor none;
        if (!ReadElement(&algorithm, kTagNull, &none) || none.left != 0 || algorithm.left != 0)
            return nullptr;
    }
    if (!ReadElement(&info, kTagOctetString, &octets))
        return nullptr;
    if (info.left != 0) {
        DerCursor attributes;
        if (!ReadElement(&info, 0xa0, &attributes) || info.left != 0)
            return nullptr;
    }
    // RSAPrivateKey ::= SEQUENCE { version 0 (two primes), modulus,
    // publicExponent, privateExponent, prime1, prime2, exponent1,
    // exponent2, coefficient }, nothing after it.
    DerCursor rsa;
    if (!ReadElement(&octets, kTagSequence, &rsa) || octets.left != 0 || !ReadZero(&rsa))
        return nullptr;
    Bytes members[8];
    bool ok = true;
    for (Bytes& member : members)
        ok = ok && ReadUnsigned(&rsa, &member);
    ok = ok && rsa.left == 0;
    Bytes& modulus = members[0];
    Bytes& publicExponent = members[1];
    Bytes& privateExponent = members[2];
    ok = ok && modulus.size() > kPkcs1Overhead && modulus.size() <= kMaxModulusBytes && !publicExponent.empty() &&
         Below(publicExponent, modulus) && !privateExponent.empty() && Below(privateExponent, modulus);
    std::unique_ptr<CRsaPrivateKey> key;
    if (ok)
        key.reset(new CRsaPrivateKey(modulus, publicExponent, privateExponent));
    for (Bytes& member : members)
        SecureWipe(member.data(), member.size());
    return key;
}

CRsaPrivateKey::CRsaPrivateKey(Bytes modulus, Bytes publicExponent, Bytes privateExponent)
    : m_modulus(std::move(modulus)), m_publicExponent(std::move(publicExponent)),
      m_privateExponent(std::move(privateExponent))
{
}

CRsaPrivateKey::~CRsaPrivateKey()
{
    SecureWipe(m_privateExponent.data(), m_privateExponent.size());
}

bool CRsaPrivateKey::PrivateOperation(const unsigned char* pInput, size_t length, Bytes* out) const
{
    out->assign(BlockSize(), 0);
    // The backend's raw operation raises to the exponent it is given.
    RsaPublicKey* pKey = BuildRsaPublicKey(m_modulus.data(), static_cast<int32_t>(m_modulus.size()),
                                           m_privateExponent.data(), static_cast<int32_t>(m_privateExponent.size()));
    const int32_t written = pKey != nullptr && length > 0 && length <= BlockSize()
                                ? RsaRawPublicOperation(pKey, pInput, static_cast<int32_t>(length), out->data(),
                                                        static_cast<int32_t>(out->size()))
                                : -1;
    FreeRsaPublicKey(pKey);
    if (written != static_cast<int32_t>(BlockSize())) {
        out->clear();
        return false;
    }
    return true;
}

bool CRsaPrivateKey::PrivateEncrypt(const unsigned char* pData, size_t length, Bytes* out) const
{
    out->clear();
    const size_t size = BlockSize();
    if ((pData == nullptr && length > 0) || length > size - kPkcs1Overhead)
        return false;
    // 00 01 FF...FF 00 data
    Bytes block(size, 0xff);
    block[0] = 0x00;
    block[1] = 0x01;
    block[size - length - 1] = 0x00;
    if (length > 0)
        std::memcpy(&block[size - length], pData, length);
    const bool ok = PrivateOperation(block.data(), block.size(), out);
    SecureWipe(block.data(), block.size());
    return ok;
}

bool CRsaPrivateKey::PrivateDecrypt(const unsigned char* pData, size_t length, Bytes* plain) const
{
    plain->clear();
    if (pData == nullptr || length == 0 || length > BlockSize())
        return false;
    Bytes block;
    if (!PrivateOperation(pData, length, &block))
        return false;
    // 00 02, at least 8 non-zero padding bytes, 00, then the data.
    bool ok = block[0] == 0x00 && block[1] == 0x02;
    size_t separator = 2;
    while (ok && separator < block.size() && block[separator] != 0x00)
        ++separator;
    ok = ok && separator < block.size() && separator - 2 >= kMinPadding;
    if (ok)
        plain->assign(block.begin() + static_cast<std::ptrdiff_t>(separator) + 1, block.end());
    SecureWipe(block.data(), block.size());
    return ok;
}
