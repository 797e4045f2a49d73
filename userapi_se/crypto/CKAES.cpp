/*
 * Implements AES block encryption in software, without a cipher library: the constructor picks the
 * number of key words and rounds from the key length and expands the key into a schedule, and
 * Cipher then runs the rounds over a 4x4 state held in the object. The state, key and schedule are
 * members shared by every step, so one object must not serve two threads at once, and Cipher wipes
 * the state after each block. EncryptToText calls Cipher and turns its 16 bytes into letters and
 * digits. Without a valid key both outputs are fixed values rather than ciphertext.
 */
#include "userapi_se/crypto/CKAES.h"

#include "datastruct/SecureWipe.h"

#include <cstring>

namespace {
// Substitution table indexed by a byte value; SubBytes and the key expansion both look bytes up in
// it.
const unsigned char kSBox[256] = {
    0x63, 0x7C, 0x77, 0x7B, 0xF2, 0x6B, 0x6F, 0xC5, 0x30, 0x01, 0x67, 0x2B, 0xFE, 0xD7, 0xAB, 0x76, 0xCA, 0x82, 0xC9,
    0x7D, 0xFA, 0x59, 0x47, 0xF0, 0xAD, 0xD4, 0xA2, 0xAF, 0x9C, 0xA4, 0x72, 0xC0, 0xB7, 0xFD, 0x93, 0x26, 0x36, 0x3F,
    0xF7, 0xCC, 0x34, 0xA5, 0xE5, 0xF1, 0x71, 0xD8, 0x31, 0x15, 0x04, 0xC7, 0x23, 0xC3, 0x18, 0x96, 0x05, 0x9A, 0x07,
    0x12, 0x80, 0xE2, 0xEB, 0x27, 0xB2, 0x75, 0x09, 0x83, 0x2C, 0x1A, 0x1B, 0x6E, 0x5A, 0xA0, 0x52, 0x3B, 0xD6, 0xB3,
    0x29, 0xE3, 0x2F, 0x84, 0x53, 0xD1, 0x00, 0xED, 0x20, 0xFC, 0xB1, 0x5B, 0x6A, 0xCB, 0xBE, 0x39, 0x4A, 0x4C, 0x58,
    0xCF, 0xD0, 0xEF, 0xAA, 0xFB, 0x43, 0x4D, 0x33, 0x85, 0x45, 0xF9, 0x02, 0x7F, 0x50, 0x3C, 0x9F, 0xA8, 0x51, 0xA3,
    0x40, 0x8F, 0x92, 0x9D, 0x38, 0xF5, 0xBC, 0xB6, 0xDA, 0x21, 0x10, 0xFF, 0xF3, 0xD2, 0xCD, 0x0C, 0x13, 0xEC, 0x5F,
    0x97, 0x44, 0x17, 0xC4, 0xA7, 0x7E, 0x3D, 0x64, 0x5D, 0x19, 0x73, 0x60, 0x81, 0x4F, 0xDC, 0x22, 0x2A, 0x90, 0x88,
    0x46, 0xEE, 0xB8, 0x14, 0xDE, 0x5E, 0x0B, 0xDB, 0xE0, 0x32, 0x3A, 0x0A, 0x49, 0x06, 0x24, 0x5C, 0xC2, 0xD3, 0xAC,
    0x62, 0x91, 0x95, 0xE4, 0x79, 0xE7, 0xC8, 0x37, 0x6D, 0x8D, 0xD5, 0x4E, 0xA9, 0x6C, 0x56, 0xF4, 0xEA, 0x65, 0x7A,
    0xAE, 0x08, 0xBA, 0x78, 0x25, 0x2E, 0x1C, 0xA6, 0xB4, 0xC6, 0xE8, 0xDD, 0x74, 0x1F, 0x4B, 0xBD, 0x8B, 0x8A, 0x70,
    0x3E, 0xB5, 0x66, 0x48, 0x03, 0xF6, 0x0E, 0x61, 0x35, 0x57, 0xB9, 0x86, 0xC1, 0x1D, 0x9E, 0xE1, 0xF8, 0x98, 0x11,
    0x69, 0xD9, 0x8E, 0x94, 0x9B, 0x1E, 0x87, 0xE9, 0xCE, 0x55, 0x28, 0xDF, 0x8C, 0xA1, 0x89, 0x0D, 0xBF, 0xE6, 0x42,
    0x68, 0x41, 0x99, 0x2D, 0x0F, 0xB0, 0x54, 0xBB, 0x16};

// One constant per key-schedule word that starts a group of nk words, indexed by i / nk - 1; e.g.
// with a 16-byte key word 4 uses the first and word 40 the tenth, and longer keys use fewer.
const unsigned char kRoundConstants[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

// 62 characters: digits, then lower-case, then upper-case letters, indexed by a byte modulo 62.
const char kTextAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Multiplication by x in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1 (0x11B).
inline unsigned char XTime(unsigned char a)
{
    // Shifts left one bit and, when the top bit was set, folds the overflow back with 0x1B; e.g.
    // 0x80 gives 0x100 ^ 0x1B, kept as 0x1B.
    return static_cast<unsigned char>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
}
} // namespace

// All buffers are zeroed before SetKey, so an unsupported length leaves an object with zero rounds
// and an empty schedule.
CKAES::CKAES(int nKeyLength, const unsigned char* pKey) : m_nColumns(4), m_nKeyWords(0), m_nRounds(0)
{
    std::memset(m_State, 0, sizeof(m_State));
    std::memset(m_Key, 0, sizeof(m_Key));
    std::memset(m_Schedule, 0, sizeof(m_Schedule));
    SetKey(nKeyLength, pKey);
}

CKAES::~CKAES()
{
    SecureWipe(m_State, sizeof(m_State));
    SecureWipe(m_Key, sizeof(m_Key));
    SecureWipe(m_Schedule, sizeof(m_Schedule));
}

// Only a length of 16, 24 or 32 with a non-null key sets the word and round counts and expands the
// key; anything else sets both to 0 and returns before copying, which makes IsValid false.
void CKAES::SetKey(int nKeyLength, const unsigned char* pKey)
{
    m_nColumns = 4;
    switch (nKeyLength) {
    case 16:
        m_nKeyWords = 4;
        m_nRounds = 10;
        break;
    case 24:
        m_nKeyWords = 6;
        m_nRounds = 12;
        break;
    case 32:
        m_nKeyWords = 8;
        m_nRounds = 14;
        break;
    default:
        m_nKeyWords = 0;
        m_nRounds = 0;
        return;
    }
    if (pKey == nullptr) {
        m_nKeyWords = 0;
        m_nRounds = 0;
        return;
    }
    std::memcpy(m_Key, pKey, static_cast<size_t>(nKeyLength));
    KeyExpansion();
}

void CKAES::KeyExpansion()
{
    // The schedule holds 4 * (rounds + 1) words of 4 bytes: 44 words (176 bytes) for a 16-byte key
    // up to 60 words (240 bytes, all of m_Schedule) for 32. Its first nk words are the key itself.
    std::memset(m_Schedule, 0, sizeof(m_Schedule));
    const int nk = m_nKeyWords;
    const int totalWords = m_nColumns * (m_nRounds + 1);
    std::memcpy(m_Schedule, m_Key, static_cast<size_t>(4 * nk));
    for (int i = nk; i < totalWords; ++i) {
        unsigned char temp[4];
        std::memcpy(temp, &m_Schedule[4 * (i - 1)], 4);
        // At the start of each group, the previous word is rotated one byte left, each byte
        // substituted, and the round constant added to the first byte, all in one pass; first
        // keeps the byte rotated out.
        if (i % nk == 0) {
            const unsigned char first = temp[0];
            temp[0] = static_cast<unsigned char>(kSBox[temp[1]] ^ kRoundConstants[i / nk - 1]);
            temp[1] = kSBox[temp[2]];
            temp[2] = kSBox[temp[3]];
            temp[3] = kSBox[first];
        } else if (nk > 6 && i % nk == 4) {
            for (int j = 0; j < 4; ++j)
                temp[j] = kSBox[temp[j]];
        }
        // Each new word is the word nk places earlier XOR the transformed previous word.
        for (int j = 0; j < 4; ++j)
            m_Schedule[4 * i + j] = static_cast<unsigned char>(m_Schedule[4 * (i - nk) + j] ^ temp[j]);
    }
}

void CKAES::AddRoundKey(int nRound)
{
    // Round nRound uses schedule bytes 16 * nRound to 16 * nRound + 15: word c of the round key
    // goes into column c, its byte r into row r.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            m_State[r][c] ^= m_Schedule[16 * nRound + 4 * c + r];
}

void CKAES::SubBytes()
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m_State[r][c] = kSBox[m_State[r][c]];
}

void CKAES::ShiftRows()
{
    // Row r moves left by r places and row 0 stays; e.g. row 1 becomes the old columns 1, 2, 3, 0.
    for (int r = 1; r < 4; ++r) {
        unsigned char row[4];
        for (int c = 0; c < 4; ++c)
            row[c] = m_State[r][(c + r) % 4];
        std::memcpy(m_State[r], row, 4);
    }
}

void CKAES::MixColumns()
{
    for (int c = 0; c < 4; ++c) {
        const unsigned char a0 = m_State[0][c], a1 = m_State[1][c], a2 = m_State[2][c], a3 = m_State[3][c];
        // rows 2 3 1 1 / 1 2 3 1 / 1 1 2 3 / 3 1 1 2; 3a = 2a ^ a
        m_State[0][c] = static_cast<unsigned char>(XTime(a0) ^ XTime(a1) ^ a1 ^ a2 ^ a3);
        m_State[1][c] = static_cast<unsigned char>(a0 ^ XTime(a1) ^ XTime(a2) ^ a2 ^ a3);
        m_State[2][c] = static_cast<unsigned char>(a0 ^ a1 ^ XTime(a2) ^ XTime(a3) ^ a3);
        m_State[3][c] = static_cast<unsigned char>(XTime(a0) ^ a0 ^ a1 ^ a2 ^ XTime(a3));
    }
}

void CKAES::Cipher(const unsigned char* pInput, unsigned char* pOutput)
{
    // Without a key the output is zeroed and the state left as it was.
    if (!IsValid()) {
        std::memset(pOutput, 0, 16);
        return;
    }
    // Input bytes fill the state column by column: byte i goes to row i % 4, column i / 4, e.g.
    // byte 5 to row 1, column 1; the output is read back in the same order.
    for (int i = 0; i < 16; ++i)
        m_State[i % 4][i / 4] = pInput[i];
    AddRoundKey(0);
    // Rounds 1 to m_nRounds - 1 are full; the last round, after the loop, leaves out MixColumns.
    for (int round = 1; round < m_nRounds; ++round) {
        SubBytes();
        ShiftRows();
        MixColumns();
        AddRoundKey(round);
    }
    SubBytes();
    ShiftRows();
    AddRoundKey(m_nRounds);
    for (int i = 0; i < 16; ++i)
        pOutput[i] = m_State[i % 4][i / 4];
    // The state is wiped after each block so no intermediate value stays in the object between
    // calls.
    SecureWipe(m_State, sizeof(m_State));
}

void CKAES::EncryptToText(const unsigned char* pInput, char* pOutput)
{
    // Checked before Cipher so an object without a key yields an empty string, not text made from
    // zero bytes.
    if (!IsValid()) {
        pOutput[0] = '\0';
        return;
    }
    unsigned char block[16];
    Cipher(pInput, block);
    // Byte v becomes the character at v % 62; e.g. 255 % 62 = 7 gives '7'.
    for (int i = 0; i < 16; ++i)
        pOutput[i] = kTextAlphabet[block[i] % 62];
    pOutput[16] = '\0';
    // The raw ciphertext is wiped from the stack once only its text form is kept.
    SecureWipe(block, sizeof(block));
}
