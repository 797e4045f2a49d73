/*
 * Builds and reads text records in a package's buffer. A depth or for-quote record is one tag
 * byte, then fields each ended by '^', then '~'; a login record is a fixed tag followed directly
 * by a decimal number and '~'. Writers call BeginRecord, append through Append and AppendField,
 * and finish with EndRecord, which closes the record or empties the package if any step failed.
 * Readers move a position index from field to field with NextField and the Read*At helpers. These
 * helpers take a one-pass path for plain digits and otherwise fall back to ParseInt or
 * ParseDouble. An absent number is a one-byte marker that reads back as 0x7FFFFFFF or DBL_MAX.
 */
#include "udpmdprotocol/CUdpMDPackage.h"

#include "ZEBFieldStructs.h"
#include "datastruct/CPackageBuffer.h"
#include "platform/CLocaleText.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Both tags are compared over kUdpMDLoginTagLength bytes only, and a login number follows the tag
// with no field end.
const char* const kUdpMDLoginRequestTag = "`0x00003000";
const char* const kUdpMDLoginResponseTag = "`0x00003001";

namespace {

// Ends every field, including the last one before kRecordEnd.
const char kFieldEnd = 0x5E;  // '^'
const char kRecordEnd = 0x7E; // '~'
// Both login tags begin with this same byte, so GetPackageType must test the full login tags
// before it tests this first byte.
const char kDepthTag = 0x60;
const char kForQuoteTag = 0x23;

inline bool IsSpace(char c)
{
    // Matches space and the five control characters tab through carriage return, the same set as
    // isspace in the "C" locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Indexed by the number of decimals, 0 to 22; each of these powers of ten is exactly representable
// as a double, which the fast paths need for a correctly rounded quotient.
const double kPow10Table[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The bytes that end a field: '^', '~' and the zero byte.
struct TFieldEnds
{
    bool table[256];
    // The member initializer zeroes all 256 entries, so only the three end bytes are true.
    TFieldEnds() : table()
    {
        table[static_cast<unsigned char>(kFieldEnd)] = true;
        table[static_cast<unsigned char>(kRecordEnd)] = true;
        table[0] = true;
    }
    bool operator[](unsigned char c) const { return table[c]; }
};
const TFieldEnds kEndsField;

inline bool IsDigit(char c)
{
    // A byte below '0' wraps to a large unsigned value; for example, '/' gives 255, so one
    // comparison covers both bounds.
    return static_cast<unsigned char>(c - '0') < 10;
}

// The bounds of the field at *position: start and length of its text, or a
// length of 0 for a field that is not ended by '^'.
inline void NextField(const char* data, int length, int* position, int* start, int* fieldLength)
{
    // An empty field ("^") and an unended field both give length 0, but only the empty field moves
    // the position past its '^'. At a '~', a zero byte or the end of data, the position stays put,
    // so every later read returns empty text or 0.
    int p = *position;
    *start = p;
    *fieldLength = 0;
    if (p < 0 || p >= length)
        return;
    while (p < length && !kEndsField[static_cast<unsigned char>(data[p])])
        p++;
    if (p < length && data[p] == kFieldEnd) {
        *fieldLength = p - *start;
        *position = p + 1;
    } else {
        *position = p;
    }
}

// An absent number at *position: skips it and the byte after it.
inline bool SkipNoValue(const char* data, int length, int* position)
{
    int p = *position;
    // The marker and the byte after it (its '^') are skipped, and the position is capped at length
    // so it never passes the data.
    if (p < 0 || p >= length || static_cast<unsigned char>(data[p]) != UDPMD_NO_VALUE)
        return false;
    *position = p + 2 <= length ? p + 2 : length;
    return true;
}

inline int ReadIntAt(const char* data, int length, int* position)
{
    // The usual field in one pass: [-]digits (at most 9) and '^'.
    int p = *position;
    if (p >= 0 && p < length) {
        bool negative = data[p] == '-';
        int q = negative ? p + 1 : p;
        int value = 0;
        // Up to 9 digits are read, so the value cannot overflow int. For "123^" the result is 123
        // and the position advances by 4. With ten digits, q stops on a digit instead of '^', so
        // the slow path below reparses from the unchanged position.
        int end = q + 9 < length ? q + 9 : length;
        while (q < end && IsDigit(data[q]))
            value = value * 10 + (data[q++] - '0');
        // At least one digit is required after an optional '-', so "-^" and "^" take the slow path
        // and give 0.
        if (q < length && data[q] == kFieldEnd && q > p + (negative ? 1 : 0)) {
            *position = q + 1;
            return negative ? -value : value;
        }
    }
    // Only reached when the fast path failed, and *position is still the field's start at this
    // point.
    if (SkipNoValue(data, length, position))
        return 0x7FFFFFFF;
    int start, n;
    NextField(data, length, position, &start, &n);
    return n > 0 ? CUdpMDPackage::ParseInt(data + start, n) : 0;
}

inline double ReadDoubleAt(const char* data, int length, int* position)
{
    // The usual field in one pass: [-]digits[.digits] with at most 15
    // digits, and '^'; the quotient of two exact doubles is the correctly
    // rounded value, as the full conversion gives it.
    int p = *position;
    if (p >= 0 && p < length) {
        bool negative = data[p] == '-';
        int q = negative ? p + 1 : p;
        uint64_t mantissa = 0;
        int digits = 0;
        int decimals = 0;
        // The digit count is not capped here. A longer mantissa may wrap, but the digits <= 15
        // test below rejects it before the value is used.
        while (q < length && IsDigit(data[q])) {
            mantissa = mantissa * 10 + static_cast<uint64_t>(data[q++] - '0');
            digits++;
        }
        if (q < length && data[q] == '.') {
            q++;
            while (q < length && IsDigit(data[q])) {
                mantissa = mantissa * 10 + static_cast<uint64_t>(data[q++] - '0');
                digits++;
                decimals++;
            }
        }
        // With 15 digits at most, decimals also stays within the table's 0 to 22 range.
        if (q < length && data[q] == kFieldEnd && digits > 0 && digits <= 15) {
            *position = q + 1;
            double value = static_cast<double>(mantissa) / kPow10Table[decimals];
            return negative ? -value : value;
        }
    }
    if (SkipNoValue(data, length, position))
        return DBL_MAX;
    int start, n;
    NextField(data, length, position, &start, &n);
    return n > 0 ? CUdpMDPackage::ParseDouble(data + start, n) : 0.0;
}

// A double as stored in a structure: within 1e-9 of zero is 0.0.
inline double ReadPriceAt(const char* data, int length, int* position)
{
    double v = ReadDoubleAt(data, length, position);
    // Leaves DBL_MAX from an absent field unchanged; only magnitudes below 1e-9 become 0.0.
    return (v > -1e-9 && v < 1e-9) ? 0.0 : v;
}

// A text field copied into a member of width bytes: at most width - 1
// characters, the rest of the member zero.
inline void ReadTextAt(const char* data, int length, int* position, char* member, int width)
{
    int start, n;
    NextField(data, length, position, &start, &n);
    // Assumes width is at least 1. Text longer than width - 1 is cut, and the position still moves
    // past the whole field.
    if (n > width - 1)
        n = width - 1;
    if (n > 0)
        memcpy(member, data + start, static_cast<size_t>(n));
    memset(member + n, 0, static_cast<size_t>(width - n));
}

// Used with length 0 when the package has no data, so every read finds nothing and returns 0 or
// empty text.
const char kNoData[1] = {0};

} // namespace

int CUdpMDPackage::ParseInt(const char* text, int n)
{
    // Only the first kUdpMDMaxNumberLength bytes are looked at. Parsing stops at the first
    // non-digit, and text with no digits gives 0.
    if (n > kUdpMDMaxNumberLength)
        n = kUdpMDMaxNumberLength;
    int i = 0;
    while (i < n && IsSpace(text[i]))
        i++;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    int64_t value = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; i++) {
        value = value * 10 + (text[i] - '0');
        // Saturating at INT32_MAX + 1 lets "-2147483648" give INT32_MIN exactly, while any larger
        // positive number clamps to INT32_MAX below.
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            value = static_cast<int64_t>(INT32_MAX) + 1; // saturated; more digits change nothing
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(value);
}

double CUdpMDPackage::ParseDouble(const char* text, int n)
{
    if (n > kUdpMDMaxNumberLength)
        n = kUdpMDMaxNumberLength;
    int i = 0;
    while (i < n && IsSpace(text[i]))
        i++;
    // The position just after the spaces, kept so that the slow path copies the sign along with
    // the digits.
    int signAt = i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    // Fast path: at most 15 significant digits and 22 decimals, no exponent;
    // the quotient of two exact doubles is the correctly rounded value.
    uint64_t mantissa = 0;
    int digits = 0;
    // Counts digits from the first nonzero one, so leading zeros are free: "0.000123" has 3
    // significant digits and 6 decimals.
    int significant = 0;
    int decimals = 0;
    int start = i;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; i++) {
        mantissa = mantissa * 10 + static_cast<uint64_t>(text[i] - '0');
        digits++;
        if (mantissa != 0)
            significant++;
    }
    // "0x1A" has one digit, a '0', then 'x', so it goes to the runtime conversion instead of being
    // read as 0.
    bool hexPrefix = digits == 1 && text[start] == '0' && i < n && (text[i] == 'x' || text[i] == 'X');
    if (i < n && text[i] == '.') {
        for (i++; i < n && text[i] >= '0' && text[i] <= '9'; i++) {
            mantissa = mantissa * 10 + static_cast<uint64_t>(text[i] - '0');
            digits++;
            decimals++;
            if (mantissa != 0)
                significant++;
        }
    }
    bool exponent = i < n && (text[i] == 'e' || text[i] == 'E');
    // A fraction with no integer part, such as ".5", counts its decimal digits, so it also takes
    // this path and gives 0.5.
    if (digits > 0 && significant <= 15 && decimals <= 22 && !exponent && !hexPrefix) {
        double value = static_cast<double>(mantissa) / kPow10Table[decimals];
        return negative ? -value : value;
    }
    // Text with no digits still goes to the runtime only if it starts with i, I, n or N (inf or
    // nan); anything else gives 0.0.
    if (digits == 0 && (i >= n || (text[i] != 'i' && text[i] != 'I' && text[i] != 'n' && text[i] != 'N')))
        return 0.0; // no number at all
    // The rest (long mantissas, exponents, hexadecimal, inf, nan): the C
    // runtime's conversion in the "C" locale, on a terminated copy.
    char copy[kUdpMDMaxNumberLength + 1];
    // n was capped at kUdpMDMaxNumberLength, so m plus the terminator fits in copy.
    int m = n - signAt;
    memcpy(copy, text + signAt, static_cast<size_t>(m));
    copy[m] = '\0';
    return CLocaleText::ParseDouble(copy);
}

int CUdpMDPackage::FormatDouble(double value, char* out, int size)
{
    if (size <= 0)
        return -1;
    // One byte is kept free for the terminator. The format is fixed with three decimals, so 100.2
    // becomes "100.200", which is 7 characters.
    std::to_chars_result result = std::to_chars(out, out + size - 1, value, std::chars_format::fixed, 3);
    if (result.ec != std::errc())
        return -1;
    *result.ptr = '\0';
    return static_cast<int>(result.ptr - out);
}

int CUdpMDPackage::GetPackageType()
{
    int length = Length();
    const char* data = Address();
    if (length <= 0 || data == nullptr)
        return 0;
    // A shorter package is typed only by its first byte.
    if (length >= kUdpMDLoginTagLength) {
        if (memcmp(data, kUdpMDLoginRequestTag, kUdpMDLoginTagLength) == 0)
            return UDPMD_LOGIN_REQUEST;
        if (memcmp(data, kUdpMDLoginResponseTag, kUdpMDLoginTagLength) == 0)
            return UDPMD_LOGIN_RESPONSE;
    }
    if (data[0] == kDepthTag)
        return UDPMD_DEPTH_MARKET_DATA;
    if (data[0] == kForQuoteTag)
        return UDPMD_FOR_QUOTE;
    return 0;
}

int CUdpMDPackage::GetLoginNumber()
{
    if (GetPackageType() != UDPMD_LOGIN_REQUEST)
        return 0;
    // Reads the decimal number that follows the tag, up to the first non-digit.
    return ParseInt(Address() + kUdpMDLoginTagLength, Length() - kUdpMDLoginTagLength);
}

bool CUdpMDPackage::BeginRecord()
{
    if (m_pBuffer == nullptr)
        return false;
    // Resets the package to an empty record at the start of its buffer.
    SetData(m_pBuffer->Data(), 0);
    return true;
}

bool CUdpMDPackage::Append(const char* bytes, int n)
{
    // Nothing is written unless all n bytes fit, so a failed append leaves the tail unchanged.
    if (n < 0 || GetTailRoom() < n)
        return false;
    memcpy(m_pTail, bytes, static_cast<size_t>(n));
    m_pTail += n;
    return true;
}

int CUdpMDPackage::AppendField(const char* text, int n)
{
    // Returns n + 1, so an empty text still returns 1 and passes the callers' "> 0" tests.
    if (n < 0 || GetTailRoom() < n + 1)
        return -1;
    memcpy(m_pTail, text, static_cast<size_t>(n));
    m_pTail[n] = kFieldEnd;
    m_pTail += n + 1;
    return n + 1;
}

int CUdpMDPackage::EndRecord(bool ok)
{
    if (ok && Append(&kRecordEnd, 1)) {
        // A zero byte follows the record when there is room, but it is not counted in Length.
        if (GetTailRoom() > 0)
            *m_pTail = '\0';
        return Length();
    }
    // Any failure empties the package, so a partly built record is never left behind.
    if (m_pBuffer != nullptr)
        SetData(m_pBuffer->Data(), 0);
    return -1;
}

int CUdpMDPackage::MakeLogin(const char* tag, const int* number)
{
    if (!BeginRecord())
        return -1;
    char digits[16];
    std::to_chars_result result = std::to_chars(digits, digits + sizeof(digits), *number);
    // No field end between the tag and the number; GetLoginNumber reads the number directly after
    // the tag.
    bool ok = Append(tag, kUdpMDLoginTagLength) && Append(digits, static_cast<int>(result.ptr - digits));
    return EndRecord(ok);
}

int CUdpMDPackage::MakeLoginRequest(const int* number)
{
    return MakeLogin(kUdpMDLoginRequestTag, number);
}

int CUdpMDPackage::MakeLoginResponse(const int* number)
{
    return MakeLogin(kUdpMDLoginResponseTag, number);
}

int CUdpMDPackage::WriteInt(const int* value)
{
    // Values at or above 0x7FFFFFFF in the unsigned view are sent as the one-byte absent marker,
    // which ReadIntAt reads back as 0x7FFFFFFF.
    if (static_cast<uint32_t>(*value) >= 0x7FFFFFFFu) {
        const char absent = static_cast<char>(UDPMD_NO_VALUE);
        return AppendField(&absent, 1);
    }
    char digits[16];
    std::to_chars_result result = std::to_chars(digits, digits + sizeof(digits), *value);
    return AppendField(digits, static_cast<int>(result.ptr - digits));
}

int CUdpMDPackage::WriteDouble(const double* value)
{
    // DBL_MAX, positive infinity and NaN all fail this test and are sent as the absent marker,
    // which ReadDoubleAt reads back as DBL_MAX.
    if (!(*value < DBL_MAX)) {
        const char absent = static_cast<char>(UDPMD_NO_VALUE);
        return AppendField(&absent, 1);
    }
    // "%.3f" of the largest finite doubles runs to 313 characters.
    char text[352];
    int n = FormatDouble(*value, text, sizeof(text));
    if (n < 0)
        return -1;
    return AppendField(text, n);
}

int CUdpMDPackage::WriteString(const char* text)
{
    return AppendField(text, static_cast<int>(strlen(text)));
}

std::string CUdpMDPackage::ReadString(int* position)
{
    if (Address() == nullptr)
        return std::string();
    int start, n;
    NextField(Address(), Length(), position, &start, &n);
    // Longer text is cut to kUdpMDMaxTextLength; an empty or unended field gives empty text.
    if (n > kUdpMDMaxTextLength)
        n = kUdpMDMaxTextLength;
    if (n <= 0)
        return std::string();
    return std::string(Address() + start, static_cast<size_t>(n));
}

int CUdpMDPackage::ReadInt(int* position)
{
    const char* d = Address();
    return ReadIntAt(d != nullptr ? d : kNoData, d != nullptr ? Length() : 0, position);
}

double CUdpMDPackage::ReadDouble(int* position)
{
    const char* d = Address();
    return ReadDoubleAt(d != nullptr ? d : kNoData, d != nullptr ? Length() : 0, position);
}

namespace {

// A member's text, bounded by its width (a full member may lack its zero).
template <size_t N>
inline int AppendMember(CUdpMDPackage* package, const char (&member)[N])
{
    // The copy is bounded by N, so a member that fills its whole width, with no zero byte, still
    // ends before WriteString.
    std::string text(member, strnlen(member, N));
    return package->WriteString(text.c_str());
}

} // namespace

int CUdpMDPackage::MakeDepthMarketData(const int* number, const CZEBDepthMarketDataField* f)
{
    if (!BeginRecord())
        return -1;
    // The fields must stay in exactly the order ReadDepthMarketData reads them. The && chain stops
    // at the first write that does not fit, and EndRecord then empties the package.
    bool ok = Append(&kDepthTag, 1) && WriteInt(number) > 0 && AppendMember(this, f->InstrumentID) > 0 &&
              WriteDouble(&f->LastPrice) > 0 && WriteDouble(&f->PreSettlementPrice) > 0 &&
              WriteDouble(&f->PreClosePrice) > 0 && WriteDouble(&f->PreOpenInterest) > 0 &&
              WriteDouble(&f->OpenPrice) > 0 && WriteDouble(&f->HighestPrice) > 0 && WriteDouble(&f->LowestPrice) > 0 &&
              WriteInt(&f->Volume) > 0 && WriteDouble(&f->Turnover) > 0 && WriteDouble(&f->OpenInterest) > 0 &&
              WriteDouble(&f->ClosePrice) > 0 && WriteDouble(&f->SettlementPrice) > 0 &&
              AppendMember(this, f->UpdateTime) > 0 && WriteInt(&f->UpdateMillisec) > 0 &&
              WriteDouble(&f->BidPrice1) > 0 && WriteInt(&f->BidVolume1) > 0 && WriteDouble(&f->AskPrice1) > 0 &&
              WriteInt(&f->AskVolume1) > 0 && AppendMember(this, f->ExchangeID) > 0 &&
              WriteDouble(&f->UpperLimitPrice) > 0 && WriteDouble(&f->LowerLimitPrice) > 0 &&
              WriteDouble(&f->PreDelta) > 0 && WriteDouble(&f->CurrDelta) > 0 && AppendMember(this, f->ActionDay) > 0;
    return EndRecord(ok);
}

int CUdpMDPackage::ReadDepthMarketData(int* number, CZEBDepthMarketDataField* f)
{
    const char* d = Address() != nullptr ? Address() : kNoData;
    int n = Address() != nullptr ? Length() : 0;
    // The tag byte is neither checked nor read, and the record's '~' is not checked either; every
    // field read after it returns 0 or empty text.
    int p = 1; // behind the tag
    *number = ReadIntAt(d, n, &p);
    ReadTextAt(d, n, &p, f->InstrumentID, sizeof(f->InstrumentID));
    f->LastPrice = ReadPriceAt(d, n, &p);
    f->PreSettlementPrice = ReadPriceAt(d, n, &p);
    f->PreClosePrice = ReadPriceAt(d, n, &p);
    f->PreOpenInterest = ReadPriceAt(d, n, &p);
    f->OpenPrice = ReadPriceAt(d, n, &p);
    f->HighestPrice = ReadPriceAt(d, n, &p);
    f->LowestPrice = ReadPriceAt(d, n, &p);
    f->Volume = ReadIntAt(d, n, &p);
    f->Turnover = ReadPriceAt(d, n, &p);
    f->OpenInterest = ReadPriceAt(d, n, &p);
    f->ClosePrice = ReadPriceAt(d, n, &p);
    f->SettlementPrice = ReadPriceAt(d, n, &p);
    ReadTextAt(d, n, &p, f->UpdateTime, sizeof(f->UpdateTime));
    f->UpdateMillisec = ReadIntAt(d, n, &p);
    f->BidPrice1 = ReadPriceAt(d, n, &p);
    f->BidVolume1 = ReadIntAt(d, n, &p);
    f->AskPrice1 = ReadPriceAt(d, n, &p);
    f->AskVolume1 = ReadIntAt(d, n, &p);
    ReadTextAt(d, n, &p, f->ExchangeID, sizeof(f->ExchangeID));
    f->UpperLimitPrice = ReadPriceAt(d, n, &p);
    f->LowerLimitPrice = ReadPriceAt(d, n, &p);
    f->PreDelta = ReadPriceAt(d, n, &p);
    f->CurrDelta = ReadPriceAt(d, n, &p);
    // Members the record does not carry are left as the caller had them, because f is not cleared
    // first.
    ReadTextAt(d, n, &p, f->ActionDay, sizeof(f->ActionDay));
    return 0;
}

int CUdpMDPackage::MakeForQuote(const CZEBForQuoteRspField* f)
{
    if (!BeginRecord())
        return -1;
    // Six text fields, in the order ReadForQuote reads them back.
    bool ok = Append(&kForQuoteTag, 1) && AppendMember(this, f->TradingDay) > 0 &&
              AppendMember(this, f->InstrumentID) > 0 && AppendMember(this, f->ForQuoteSysID) > 0 &&
              AppendMember(this, f->ForQuoteTime) > 0 && AppendMember(this, f->ActionDay) > 0 &&
              AppendMember(this, f->ExchangeID) > 0;
    return EndRecord(ok);
}

int CUdpMDPackage::ReadForQuote(CZEBForQuoteRspField* f)
{
    const char* d = Address() != nullptr ? Address() : kNoData;
    int n = Address() != nullptr ? Length() : 0;
    // As in ReadDepthMarketData, reading starts behind the one tag byte.
    int p = 1;
    ReadTextAt(d, n, &p, f->TradingDay, sizeof(f->TradingDay));
    ReadTextAt(d, n, &p, f->InstrumentID, sizeof(f->InstrumentID));
    ReadTextAt(d, n, &p, f->ForQuoteSysID, sizeof(f->ForQuoteSysID));
    ReadTextAt(d, n, &p, f->ForQuoteTime, sizeof(f->ForQuoteTime));
    ReadTextAt(d, n, &p, f->ActionDay, sizeof(f->ActionDay));
    ReadTextAt(d, n, &p, f->ExchangeID, sizeof(f->ExchangeID));
    return 0;
}
