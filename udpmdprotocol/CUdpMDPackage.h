#ifndef KQ_UDPMDPROTOCOL_CUDPMDPACKAGE_H
#define KQ_UDPMDPROTOCOL_CUDPMDPACKAGE_H

#include "datastruct/CPackage.h"

#include <string>

struct CZEBDepthMarketDataField;
struct CZEBForQuoteRspField;

// Record types of the UDP market-data text records.
const int UDPMD_LOGIN_REQUEST = 0x3000;
const int UDPMD_LOGIN_RESPONSE = 0x3001;
const int UDPMD_DEPTH_MARKET_DATA = 0xF101;
const int UDPMD_FOR_QUOTE = 0xF102;
// The single byte that stands for an absent number.
const unsigned char UDPMD_NO_VALUE = 0xFF;
// Tags of the login records (11 characters each).
extern const char* const kUdpMDLoginRequestTag;
extern const char* const kUdpMDLoginResponseTag;
const int kUdpMDLoginTagLength = 11;
// Longest text ReadString returns, and longest number text converted.
const int kUdpMDMaxTextLength = 511;
const int kUdpMDMaxNumberLength = 63;

// One UDP market-data text record (one datagram): login records
// ("`0x00003000" or "`0x00003001", a decimal number, '~') and field records
// (a tag byte, fields each followed by '^', then '~'). Numbers are written
// and read the same way whatever the process locale is.
//
// Writers start at the first byte of the buffer (no header reserve) and
// answer the record's length, or -1 when the buffer cannot hold it (the
// data range is then left empty). Readers work on the data range only: a
// position is an index from the data start; the end of the data counts as
// a '~'. No reader writes outside its output or reads outside the data.
// Thread: one thread at a time: the thread that fills or reads the package.
class CUdpMDPackage : public CPackage
{
public:
    int GetActiveID() override { return 2; }

    // UDPMD_LOGIN_REQUEST, UDPMD_LOGIN_RESPONSE, UDPMD_DEPTH_MARKET_DATA,
    // UDPMD_FOR_QUOTE or 0 for anything else (an empty record among them).
    virtual int GetPackageType();
    // The number of a login request record; 0 for any other record.
    virtual int GetLoginNumber();
    virtual int MakeLoginRequest(const int* number);
    virtual int MakeLoginResponse(const int* number);
    virtual int MakeDepthMarketData(const int* number, const CZEBDepthMarketDataField* field);
    // Fills the carried members (texts cut to their width and zero-filled,
    // doubles within 1e-9 of zero as 0.0); the others keep their values.
    // Always 0: a malformed record gives empty or zero fields.
    virtual int ReadDepthMarketData(int* number, CZEBDepthMarketDataField* field);
    virtual int MakeForQuote(const CZEBForQuoteRspField* field);
    virtual int ReadForQuote(CZEBForQuoteRspField* field);

    // Append one field and its '^' behind the data end: the bytes appended,
    // or -1 when they do not fit (nothing is appended then).
    virtual int WriteInt(const int* value);
    virtual int WriteDouble(const double* value);
    virtual int WriteString(const char* text);
    // Read one field at *position and advance it past the field's '^'. A
    // field not ended by '^' reads as empty (0) and leaves the position at
    // its end, so every later field reads as empty too. An absent number
    // reads as 0x7FFFFFFF, respectively DBL_MAX.
    virtual std::string ReadString(int* position);
    virtual int ReadInt(int* position);
    virtual double ReadDouble(int* position);

    // Locale-independent conversions of a number text of n bytes, with the
    // C runtime's atol and atof rules (leading white space and a sign
    // accepted, conversion stops at the first byte that does not fit, an
    // empty text gives 0). Integers saturate at the 32-bit limits.
    static int ParseInt(const char* text, int n);
    static double ParseDouble(const char* text, int n);
    // Locale-independent "%.3f"; the characters written (at most size - 1,
    // zero-terminated), or -1 when they do not fit.
    static int FormatDouble(double value, char* out, int size);

private:
    // Empties the data range at the start of the buffer; false without one.
    bool BeginRecord();
    // Appends n bytes behind the data end; false when they do not fit.
    bool Append(const char* bytes, int n);
    // Appends the text of n bytes and '^'.
    int AppendField(const char* text, int n);
    // Ends a record with '~' and a zero byte outside the data range.
    int EndRecord(bool ok);
    int MakeLogin(const char* tag, const int* number);
};

#endif
