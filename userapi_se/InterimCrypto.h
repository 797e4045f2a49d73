#ifndef KQ_USERAPI_SE_INTERIMCRYPTO_H
#define KQ_USERAPI_SE_INTERIMCRYPTO_H

// Stand-in for the key routines until they are built here: the handshake
// RSA operations under the test handshake key, the password block and the
// system-information check.
struct CZEBUserSystemInfoField;

int HandshakeRsaEncrypt(const unsigned char* input, int inputLength, unsigned char* output, int* outputLength,
                        const char* keyVersion);
int HandshakeRsaDecrypt(const unsigned char* input, int inputLength, unsigned char* output, int* outputLength,
                        const char* keyVersion);
int EncryptPasswordBlock(const char* source, char* destination, const unsigned char* key);
int CheckUserSystemInfo(const CZEBUserSystemInfoField* info);


// The challenge cipher: AES encryption of one block, shown as 16 letters
// and digits.
class CKAES
{
public:
    CKAES(int keyLength, const unsigned char* key);
    virtual ~CKAES();
    void EncryptToText(const unsigned char* input, char* output);

private:
    unsigned char m_key[32];
    int m_nKeyLength;
};

#endif
