#ifndef KQ_USERAPI_SE_CPASSWORDPROTECTION_H
#define KQ_USERAPI_SE_CPASSWORDPROTECTION_H

#include "platform/CMutex.h"

#include <cstdint>

// The secrets of the API object and what is done under them: the session
// secret the front hands over in the API handshake (taken, given back for
// the key verification, and the key every protected password member is
// sealed with) and the authentication code that answers an authentication
// challenge. Every byte is wiped when replaced and on release.
// Thread: any thread, under m_mutex (taken inside the request mutex, never around it).
class CPasswordProtection
{
public:
    CPasswordProtection();
    ~CPasswordProtection();
    CPasswordProtection(const CPasswordProtection&) = delete;
    CPasswordProtection& operator=(const CPasswordProtection&) = delete;

    // Decrypts the front's handshake data (1 to 128 bytes) into the session
    // secret (at most 32 bytes), under the handshake key of the version:
    // false when refused, the secret then being zero.
    bool TakeSecret(const unsigned char* data, int length, const char* keyVersion);
    // The secret encrypted back under the same key, for the verification:
    // false when it does not fit the capacity.
    bool EncryptSecret(unsigned char* out, int32_t capacity, int32_t* outLength, const char* keyVersion);
    // Protects one 41-byte password member under the session secret.
    void Protect(char* member);

    // Keeps the authentication code (at most 16 characters).
    void SetAuthCode(const char* code);
    // The 128-byte challenge answered block by block under the kept
    // authentication code, as 128 characters and a terminator.
    void AnswerChallenge(const unsigned char* challenge, char* answer);

    void Wipe();

private:
    CMutex m_mutex;
    char m_szAuthCode[17];
    int m_nSecretLen;
    unsigned char m_Secret[32];
};

#endif
