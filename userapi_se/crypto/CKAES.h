#ifndef KQ_USERAPI_SE_CKAES_H
#define KQ_USERAPI_SE_CKAES_H

#include <cstdint>

// The library's own AES encryption (FIPS-197) with 128-, 192- and 256-bit
// keys, encryption only. It answers the front's authentication challenge:
// each 16-byte block of the challenge is encrypted and turned into 16
// letters and digits. One object per challenge answer; the key and its
// schedule are wiped when the object is destroyed.
// Thread: one thread per object.
class CKAES
{
public:
    // nKeyLength is 16, 24 or 32 bytes. Another length leaves the object
    // without a key: IsValid() is false and it encrypts nothing.
    CKAES(int nKeyLength, const unsigned char* pKey);
    virtual ~CKAES();

    bool IsValid() const { return m_nRounds != 0; }

    // Encrypts the 16-byte block at pInput into pOutput (16 bytes), then
    // replaces each byte v by the character v mod 62 of "0-9a-zA-Z" and
    // writes a terminator at pOutput[16]. Without a key pOutput becomes "".
    void EncryptToText(const unsigned char* pInput, char* pOutput);

    // Encrypts one 16-byte block. Without a key the output is 16 zero bytes.
    void Cipher(const unsigned char* pInput, unsigned char* pOutput);

private:
    void SetKey(int nKeyLength, const unsigned char* pKey);
    void KeyExpansion();
    void AddRoundKey(int nRound);
    void SubBytes();
    void ShiftRows();
    void MixColumns();

    CKAES(const CKAES&) = delete;
    CKAES& operator=(const CKAES&) = delete;

    int32_t m_nColumns;          // always 4
    int32_t m_nKeyWords;         // 4, 6 or 8
    int32_t m_nRounds;           // 10, 12 or 14; 0 without a key
    unsigned char m_State[4][4]; // [row][column]
    unsigned char m_Key[32];
    unsigned char m_Schedule[240];
};

#endif
