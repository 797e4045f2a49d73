// libFuzzer target for the UDP market-data text-record reader: any bytes,
// as one received datagram, through the type test, the login number, the
// depth-market-data and for-quote readers and the single-field readers.
// The bytes sit in a buffer of exactly their size, so any read beyond the
// datagram is caught. Every text member must come back zero-terminated
// within its width, and what was read must be writable again.

#include "ZEBFieldStructs.h"
#include "udpmdprotocol/CUdpMDPackage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

template <size_t N>
void CheckText(const char (&member)[N])
{
    if (memchr(member, '\0', N) == nullptr)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    std::vector<char> bytes(data, data + size);
    CUdpMDPackage package;
    package.SetData(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(size));

    int type = package.GetPackageType();
    int login = package.GetLoginNumber();
    if (type != UDPMD_LOGIN_REQUEST && login != 0)
        abort();

    CZEBDepthMarketDataField depth;
    memset(&depth, 0, sizeof(depth));
    int number = 0;
    if (package.ReadDepthMarketData(&number, &depth) != 0)
        abort();
    CheckText(depth.InstrumentID);
    CheckText(depth.UpdateTime);
    CheckText(depth.ExchangeID);
    CheckText(depth.ActionDay);

    CZEBForQuoteRspField quote;
    memset(&quote, 0, sizeof(quote));
    if (package.ReadForQuote(&quote) != 0)
        abort();
    CheckText(quote.TradingDay);
    CheckText(quote.InstrumentID);
    CheckText(quote.ForQuoteSysID);
    CheckText(quote.ForQuoteTime);
    CheckText(quote.ActionDay);
    CheckText(quote.ExchangeID);

    // Walk the record field by field; the position never leaves the data
    // and never goes back.
    int position = 0;
    for (int i = 0; i < 64; i++) {
        int before = position;
        // The same field read as text, to check the number readers against
        // the plain conversions of that text.
        int textPosition = position;
        std::string text = package.ReadString(&textPosition);
        bool absent = position >= 0 && position < static_cast<int>(size) &&
                      static_cast<unsigned char>(bytes[position]) == UDPMD_NO_VALUE;
        switch (i % 3) {
        case 0:
            if (text.size() > static_cast<size_t>(kUdpMDMaxTextLength))
                abort();
            position = textPosition;
            break;
        case 1: {
            int value = package.ReadInt(&position);
            if (!absent && (value != CUdpMDPackage::ParseInt(text.data(), static_cast<int>(text.size())) ||
                            position != textPosition))
                abort();
            break;
        }
        default: {
            double value = package.ReadDouble(&position);
            double plain = CUdpMDPackage::ParseDouble(text.data(), static_cast<int>(text.size()));
            if (!absent && (position != textPosition ||
                            (memcmp(&value, &plain, sizeof(value)) != 0 && !(value != value && plain != plain))))
                abort();
            break;
        }
        }
        if (position < before || position > static_cast<int>(size))
            abort();
    }
    CUdpMDPackage::ParseDouble(bytes.data(), static_cast<int>(size));
    CUdpMDPackage::ParseInt(bytes.data(), static_cast<int>(size));

    // What was read can be written again (a large buffer holds any record).
    CUdpMDPackage out;
    out.AllocateMax(16384, 0);
    if (out.MakeDepthMarketData(&number, &depth) <= 0 || out.GetPackageType() != UDPMD_DEPTH_MARKET_DATA)
        abort();
    if (out.MakeForQuote(&quote) <= 0 || out.GetPackageType() != UDPMD_FOR_QUOTE)
        abort();
    return 0;
}
