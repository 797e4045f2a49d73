// The test front's private keys: the PEM and DER reader and the two
// private-key operations, against answers made by another implementation
// (the hex below) and against the library's own public-key operations.

#include "tools/testfront/CRsaPrivateKey.h"
#include "userapi_se/crypto/KeyCrypto.h"

#include "support/TestKeys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {
using Bytes = CRsaPrivateKey::Bytes;
using kqtest::BytesFromHex;

// "front secret 16b" in a block of type 1 under the handshake key.
const char kHandshakeSignatureHex[] = "ab84b5fbb4b08960efc565ed19426e85fbb14c65ee462427dfcdf35c21e533e762181f30dff2a5db"
                                      "89d3e5994799ee02e21e064d21a86463a5b3"
                                      "87d4aa94ba3865f71cc672dbaf5a857cf9eb8531327d29e4d3a76e52822f71b1556d0d1314dbc27d"
                                      "c1d358632a347eeac87458e9defbbfd9408d"
                                      "461f72bade32a8d37883bd07";
// "terminal text" encrypted (block type 2) under each public key.
const char kHandshakeCipherHex[] = "9be42fc19d44e86b98cef45804ea7b3b439086a06161406def85eabd5b048d71b2f0a8d4338a793e5b2"
                                   "4229d1347da4370bb342a8d60e8fbfd9b"
                                   "37476b44d6777024adb4ec23ba5693e73f0538f949034f8d643fb425cd9156b1c932d0875a39eabc2cf"
                                   "4f3057664cd7380b924f842ebe8d3d726"
                                   "cec2fe5ef9ce6375e8b963d2";
const char kSysinfoCipherHex[] = "0eb5e8e83a2655ab32b0f08e32065c520484a6f0a40bdc855dad42703c312e601a59cbc17e222bebf4e6a"
                                 "ef915269066c4317a9b3e98d0a06e89"
                                 "bdb85da1b27359e3f20dbf4564fc70068f2aa1f0d753f77a385f7e2ed51d882f98ffabd8fefbb1c6a5853"
                                 "bc1f00157403c2fb564c5cc81b25a45"
                                 "af4af3939076d2e7e9f90a377b8066c6b6b0d183281cd399a001c6b3700c57f72c0bac1465c0f847e0d1d"
                                 "18d1fd89f77e0d73d488e7a5c638e69"
                                 "7d7d1cba227002b386d478d5bff49829c4f47d23bd8ec3da86d2b03dbbd71ce186fb015d434f75e2a3a70"
                                 "cc4d3e180d0b25b629a78a1367f681e"
                                 "21f794ee5669cdcf05c60a5e5713325ee74c2db2061b02b3";

Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

std::string ReadFile(const std::string& path)
{
    std::string text;
    FILE* pFile = std::fopen(path.c_str(), "rb");
    if (pFile == nullptr)
        return text;
    char buffer[4096];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof(buffer), pFile)) > 0)
        text.append(buffer, read);
    std::fclose(pFile);
    return text;
}

// The key's public half as the library's crypto backend holds it.
struct PublicKeyDeleter
{
    void operator()(RsaPublicKey* pKey) const { FreeRsaPublicKey(pKey); }
};
using PublicKeyPtr = std::unique_ptr<RsaPublicKey, PublicKeyDeleter>;

PublicKeyPtr PublicHalf(const CRsaPrivateKey& key)
{
    return PublicKeyPtr(BuildRsaPublicKey(key.Modulus().data(), static_cast<int32_t>(key.Modulus().size()),
                                          key.PublicExponent().data(),
                                          static_cast<int32_t>(key.PublicExponent().size())));
}

// The public operation on a whole block, no padding added or taken away.
Bytes RawPublic(const CRsaPrivateKey& key, const Bytes& block)
{
    PublicKeyPtr pPublic = PublicHalf(key);
    Bytes out(key.BlockSize());
    const int32_t written = RsaRawPublicOperation(pPublic.get(), block.data(), static_cast<int32_t>(block.size()),
                                                  out.data(), static_cast<int32_t>(out.size()));
    return written == static_cast<int32_t>(out.size()) ? out : Bytes();
}

// A DER element of the given tag around contents, its length in the
// shortest form.
Bytes Der(unsigned char tag, const Bytes& contents)
{
    Bytes out{tag};
    const size_t n = contents.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<unsigned char>(n)});
    } else {
        out.insert(out.end(), {0x82, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)});
    }
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

// A non-negative INTEGER of the big-endian value (a zero byte put in front
// when its top bit is set).
Bytes Integer(const Bytes& value)
{
    Bytes contents = value.empty() ? Bytes{0} : value;
    if (contents[0] & 0x80)
        contents.insert(contents.begin(), 0);
    return Der(0x02, contents);
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The parts of a PrivateKeyInfo that the cases below change one at a time.
// The values are not a working key: the reader checks form, not arithmetic.
struct KeyInfoParts
{
    Bytes version = Integer({});
    Bytes algorithm =
        Der(0x30, Cat({Der(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01}), Der(0x05, {})}));
    Bytes rsaVersion = Integer({});
    Bytes modulus = Integer(Bytes(64, 0xc5));
    Bytes publicExponent = Integer({0x01, 0x00, 0x01});
    Bytes privateExponent = Integer(Bytes(63, 0x3b));
    Bytes others = Cat({Integer({0x0b}), Integer({0x0d}), Integer({0x03}), Integer({0x05}), Integer({0x07})});
    Bytes afterRsa;
    Bytes afterOctets;
    Bytes afterInfo;
    unsigned char octetTag = 0x04;

    Bytes Build() const
    {
        const Bytes rsa =
            Cat({Der(0x30, Cat({rsaVersion, modulus, publicExponent, privateExponent, others})), afterRsa});
        return Cat({Der(0x30, Cat({version, algorithm, Der(octetTag, rsa), afterOctets})), afterInfo});
    }
};

std::unique_ptr<CRsaPrivateKey> FromDer(const Bytes& der)
{
    return CRsaPrivateKey::FromDer(der.data(), der.size());
}
} // namespace

TEST(CRsaPrivateKey, TheFixtureKeysReadWithTheirSizes)
{
    for (const auto& c : {std::make_pair("handshake", 128u), std::make_pair("sysinfo", 256u)}) {
        std::unique_ptr<CRsaPrivateKey> key = kqtest::LoadTestPrivateKey(c.first);
        ASSERT_NE(key, nullptr) << c.first;
        EXPECT_EQ(key->BlockSize(), c.second) << c.first;
        EXPECT_GE(key->Modulus()[0], 0x80) << c.first;
        EXPECT_EQ(key->PublicExponent(), Bytes({0x01, 0x00, 0x01})) << c.first;
    }
    EXPECT_EQ(CRsaPrivateKey::FromPemFile(std::string(KQ_TEST_KEY_DIR) + "/absent_private.pem"), nullptr);
    // A public key file is no private key.
    EXPECT_EQ(CRsaPrivateKey::FromPemFile(std::string(KQ_TEST_KEY_DIR) + "/handshake_public.pem"), nullptr);
}

TEST(CRsaPrivateKey, OperationsGiveTheKnownAnswers)
{
    std::unique_ptr<CRsaPrivateKey> handshake = kqtest::LoadTestPrivateKey("handshake");
    std::unique_ptr<CRsaPrivateKey> sysinfo = kqtest::LoadTestPrivateKey("sysinfo");
    ASSERT_NE(handshake, nullptr);
    ASSERT_NE(sysinfo, nullptr);

    // A block of type 1 has no random part: one answer.
    const Bytes secret = ToBytes("front secret 16b");
    Bytes block;
    ASSERT_TRUE(handshake->PrivateEncrypt(secret.data(), secret.size(), &block));
    EXPECT_EQ(block, BytesFromHex(kHandshakeSignatureHex));

    Bytes plain;
    const Bytes handshakeCipher = BytesFromHex(kHandshakeCipherHex);
    ASSERT_TRUE(handshake->PrivateDecrypt(handshakeCipher.data(), handshakeCipher.size(), &plain));
    EXPECT_EQ(plain, ToBytes("terminal text"));
    const Bytes sysinfoCipher = BytesFromHex(kSysinfoCipherHex);
    ASSERT_TRUE(sysinfo->PrivateDecrypt(sysinfoCipher.data(), sysinfoCipher.size(), &plain));
    EXPECT_EQ(plain, ToBytes("terminal text"));
    // Each key opens its own blocks only.
    EXPECT_FALSE(sysinfo->PrivateDecrypt(handshakeCipher.data(), handshakeCipher.size(), &plain));
    EXPECT_TRUE(plain.empty());
}

TEST(CRsaPrivateKey, BlocksMeetTheLibraryPublicOperations)
{
    for (const char* name : {"handshake", "sysinfo"}) {
        std::unique_ptr<CRsaPrivateKey> key = kqtest::LoadTestPrivateKey(name);
        ASSERT_NE(key, nullptr) << name;
        PublicKeyPtr pPublic = PublicHalf(*key);
        ASSERT_NE(pPublic, nullptr) << name;
        const size_t size = key->BlockSize();
        for (size_t length : {size_t(0), size_t(1), size_t(16), size - 11}) {
            Bytes data(length);
            for (size_t i = 0; i < length; ++i)
                data[i] = static_cast<unsigned char>(i * 7 + 1);
            // Type 1: 00 01, FF up to the separator, 00, the data.
            Bytes block;
            ASSERT_TRUE(key->PrivateEncrypt(data.data(), data.size(), &block)) << name << " " << length;
            ASSERT_EQ(block.size(), size);
            Bytes expected(size, 0xff);
            expected[0] = 0x00;
            expected[1] = 0x01;
            expected[size - length - 1] = 0x00;
            std::copy(data.begin(), data.end(), expected.end() - static_cast<std::ptrdiff_t>(length));
            EXPECT_EQ(RawPublic(*key, block), expected) << name << " " << length;
            if (length == 0)
                continue;
            Bytes recovered(size);
            int32_t recoveredLen = 0;
            ASSERT_EQ(RsaPublicDecrypt(pPublic.get(), block.data(), static_cast<int32_t>(block.size()),
                                       recovered.data(), static_cast<int32_t>(recovered.size()), &recoveredLen),
                      0);
            recovered.resize(static_cast<size_t>(recoveredLen));
            EXPECT_EQ(recovered, data) << name << " " << length;

            // Type 2 by the library, opened here.
            Bytes cipher(size);
            int32_t cipherLen = 0;
            ASSERT_EQ(RsaPublicEncrypt(pPublic.get(), data.data(), static_cast<int32_t>(data.size()), cipher.data(),
                                       static_cast<int32_t>(cipher.size()), &cipherLen),
                      0);
            Bytes plain;
            ASSERT_TRUE(key->PrivateDecrypt(cipher.data(), static_cast<size_t>(cipherLen), &plain));
            EXPECT_EQ(plain, data) << name << " " << length;
        }
        // Longer data does not fit a block of type 1.
        const Bytes tooLong(size - 10, 0x41);
        Bytes block{1, 2, 3};
        EXPECT_FALSE(key->PrivateEncrypt(tooLong.data(), tooLong.size(), &block)) << name;
        EXPECT_TRUE(block.empty());
    }
}

TEST(CRsaPrivateKey, BadType2BlocksAreRefused)
{
    std::unique_ptr<CRsaPrivateKey> key = kqtest::LoadTestPrivateKey("handshake");
    ASSERT_NE(key, nullptr);
    const size_t size = key->BlockSize();
    // A block: 00 02, `padding` bytes of 0x5a, 00 when `separator`, then
    // 0x61 up to the end; `first` and `type` in place of 00 and 02.
    struct Case
    {
        const char* what;
        unsigned char first;
        unsigned char type;
        size_t padding;
        bool separator;
        bool accepted;
    };
    const Case cases[] = {
        {"well formed", 0x00, 0x02, 8, true, true},
        {"well formed, long padding", 0x00, 0x02, 60, true, true},
        {"well formed, no data", 0x00, 0x02, size - 3, true, true},
        {"first byte not zero", 0x01, 0x02, 8, true, false},
        {"a block of type 1", 0x00, 0x01, 8, true, false},
        {"a block of type 0", 0x00, 0x00, 8, true, false},
        {"seven padding bytes", 0x00, 0x02, 7, true, false},
        {"no padding", 0x00, 0x02, 0, true, false},
        {"no separator", 0x00, 0x02, size - 2, false, false},
    };
    for (const Case& c : cases) {
        Bytes block(size, 0x61);
        block[0] = c.first;
        block[1] = c.type;
        std::fill(block.begin() + 2, block.begin() + 2 + static_cast<std::ptrdiff_t>(c.padding), 0x5a);
        if (c.separator)
            block[2 + c.padding] = 0x00;
        const Bytes cipher = RawPublic(*key, block);
        ASSERT_EQ(cipher.size(), size) << c.what;
        Bytes plain{9};
        EXPECT_EQ(key->PrivateDecrypt(cipher.data(), cipher.size(), &plain), c.accepted) << c.what;
        if (c.accepted)
            EXPECT_EQ(plain, Bytes(size - 3 - c.padding, 0x61)) << c.what;
        else
            EXPECT_TRUE(plain.empty()) << c.what;
    }

    // Lengths and values no block of this key has.
    const Bytes good = RawPublic(*key, Cat({{0x00, 0x02}, Bytes(8, 0x5a), {0x00}, Bytes(size - 11, 0x61)}));
    Bytes plain;
    EXPECT_FALSE(key->PrivateDecrypt(good.data(), 0, &plain));
    EXPECT_FALSE(key->PrivateDecrypt(nullptr, size, &plain));
    const Bytes longer = Cat({{0x00}, good});
    EXPECT_FALSE(key->PrivateDecrypt(longer.data(), longer.size(), &plain));
    const Bytes overModulus(size, 0xff);
    EXPECT_FALSE(key->PrivateDecrypt(overModulus.data(), overModulus.size(), &plain));
    EXPECT_FALSE(key->PrivateDecrypt(key->Modulus().data(), key->Modulus().size(), &plain));
}

TEST(CRsaPrivateKey, MalformedPemIsRefused)
{
    const std::string file = ReadFile(std::string(KQ_TEST_KEY_DIR) + "/handshake_private.pem");
    ASSERT_FALSE(file.empty());
    const std::string begin = "-----BEGIN PRIVATE KEY-----\n";
    const std::string end = "-----END PRIVATE KEY-----\n";
    ASSERT_EQ(file.compare(0, begin.size(), begin), 0);
    ASSERT_EQ(file.compare(file.size() - end.size(), end.size(), end), 0);
    const std::string body = file.substr(begin.size(), file.size() - begin.size() - end.size());
    // The body's base64 ends "<c>=\n": 2 bytes in its last group.
    ASSERT_GE(body.size(), 3u);
    ASSERT_EQ(body.substr(body.size() - 2), "=\n");
    ASSERT_NE(body[body.size() - 3], '=');

    std::string crlf;
    for (char c : file)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string badBits = body;
    // The last character's two low bits are not part of the bytes.
    badBits[badBits.size() - 3] = static_cast<char>(badBits[badBits.size() - 3] ^ 1);
    std::string star = body;
    star[10] = '*';
    std::string midPadding = body;
    midPadding[10] = '=';
    std::string oneLess = body;
    oneLess.erase(10, 1);

    struct Case
    {
        const char* what;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"the file", file, true},
        {"CR LF line ends", crlf, true},
        {"text before the block", "Key for the tests\n" + file, true},
        {"empty", "", false},
        {"no end marker", begin + body, false},
        {"no begin marker", body + end, false},
        {"an encrypted key's label",
         "-----BEGIN ENCRYPTED PRIVATE KEY-----\n" + body + "-----END ENCRYPTED PRIVATE KEY-----\n", false},
        {"a PKCS#1 key's label", "-----BEGIN RSA PRIVATE KEY-----\n" + body + "-----END RSA PRIVATE KEY-----\n", false},
        {"the marker inside a line", "x" + file, false},
        {"the body on the marker's line", begin.substr(0, begin.size() - 1) + body + end, false},
        {"a character outside base64", begin + star + end, false},
        {"padding inside the body", begin + midPadding + end, false},
        {"a character missing", begin + oneLess + end, false},
        {"unused bits set", begin + badBits + end, false},
        {"half the body", begin + body.substr(0, body.size() / 2 / 4 * 4) + "\n" + end, false},
        {"nothing between the markers", begin + end, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CRsaPrivateKey::FromPem(c.text) != nullptr, c.accepted) << c.what;
}

TEST(CRsaPrivateKey, MalformedDerIsRefused)
{
    const KeyInfoParts good;
    const Bytes der = good.Build();
    ASSERT_NE(FromDer(der), nullptr);
    // Cut anywhere, it is refused; so is anything after it.
    for (size_t length = 0; length < der.size(); ++length)
        EXPECT_EQ(CRsaPrivateKey::FromDer(der.data(), length), nullptr) << length;
    EXPECT_EQ(FromDer(Cat({der, {0x00}})), nullptr);
    EXPECT_EQ(CRsaPrivateKey::FromDer(nullptr, 0), nullptr);

    struct Case
    {
        const char* what;
        KeyInfoParts parts;
        bool accepted;
    };
    std::vector<Case> cases;
    auto add = [&cases](const char* what, bool accepted, void (*change)(KeyInfoParts&)) {
        KeyInfoParts parts;
        change(parts);
        cases.push_back(Case{what, parts, accepted});
    };
    add("no algorithm parameters", true, [](KeyInfoParts& p) {
        p.algorithm = Der(0x30, Der(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01}));
    });
    add("attributes after the key", true, [](KeyInfoParts& p) { p.afterOctets = Der(0xa0, {}); });
    add("a key info of version 1", false, [](KeyInfoParts& p) { p.version = Integer({0x01}); });
    add("a key of version 1", false, [](KeyInfoParts& p) { p.rsaVersion = Integer({0x01}); });
    add("another algorithm", false, [](KeyInfoParts& p) {
        p.algorithm = Der(0x30, Cat({Der(0x06, {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01}), Der(0x05, {})}));
    });
    add("algorithm parameters not null", false, [](KeyInfoParts& p) {
        p.algorithm = Der(0x30, Cat({Der(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01}), Integer({})}));
    });
    add("the key in a bit string", false, [](KeyInfoParts& p) { p.octetTag = 0x03; });
    add("a member missing", false, [](KeyInfoParts& p) {
        p.others = Cat({Integer({0x0b}), Integer({0x0d}), Integer({0x03}), Integer({0x05})});
    });
    add("a member too many", false, [](KeyInfoParts& p) { p.others = Cat({p.others, Integer({0x02})}); });
    add("bytes after the key, inside its string", false, [](KeyInfoParts& p) { p.afterRsa = {0x05, 0x00}; });
    add("something else after the key", false, [](KeyInfoParts& p) { p.afterOctets = Integer({}); });
    add("a negative modulus", false, [](KeyInfoParts& p) { p.modulus = Der(0x02, Bytes(64, 0xc5)); });
    add("an integer with a needless zero", false, [](KeyInfoParts& p) {
        p.publicExponent = Der(0x02, {0x00, 0x01, 0x00, 0x01});
    });
    add("an empty integer", false, [](KeyInfoParts& p) { p.publicExponent = Der(0x02, {}); });
    add("a zero public exponent", false, [](KeyInfoParts& p) { p.publicExponent = Integer({}); });
    add("a zero private exponent", false, [](KeyInfoParts& p) { p.privateExponent = Integer({}); });
    add("the private exponent as large as the modulus", false, [](KeyInfoParts& p) { p.privateExponent = p.modulus; });
    add("a modulus of 11 bytes", false, [](KeyInfoParts& p) {
        p.modulus = Integer(Bytes(11, 0x7f));
        p.privateExponent = Integer({0x03});
    });
    add("a modulus of 12 bytes", true, [](KeyInfoParts& p) {
        p.modulus = Integer(Bytes(12, 0x7f));
        p.privateExponent = Integer({0x03});
    });
    add("a modulus of 513 bytes", false, [](KeyInfoParts& p) { p.modulus = Integer(Bytes(513, 0x7f)); });
    add("a length in the long form under 128", false,
        [](KeyInfoParts& p) { p.publicExponent = {0x02, 0x81, 0x03, 0x01, 0x00, 0x01}; });
    add("a length with a leading zero byte", false,
        [](KeyInfoParts& p) { p.publicExponent = {0x02, 0x82, 0x00, 0x03, 0x01, 0x00, 0x01}; });
    add("a length of five bytes", false,
        [](KeyInfoParts& p) { p.publicExponent = {0x02, 0x85, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x00, 0x01}; });
    add("a length past the end", false, [](KeyInfoParts& p) {
        p.others = Cat({p.others, Bytes{0x02, 0x84, 0x7f, 0xff, 0xff, 0xff}});
    });
    add("an indefinite length", false, [](KeyInfoParts& p) {
        p.others = Cat({p.others, Bytes{0x30, 0x80, 0x00, 0x00}});
    });
    for (const Case& c : cases)
        EXPECT_EQ(FromDer(c.parts.Build()) != nullptr, c.accepted) << c.what;
}
