#ifndef KQ_TESTS_FUZZ_FUZZMARKETDATAOWNER_H
#define KQ_TESTS_FUZZ_FUZZMARKETDATAOWNER_H

// What the market-data receiver fuzz targets share: the API object's side
// of a receiver (a depth-market-data storage with its mutex, fresh for
// every input, and a callback object), whose callback reads every byte of each
// record it is handed and checks that its text members end within their
// width, as the receivers promise an application. The input is cut into
// datagrams: each a 16-bit big-endian length and that many bytes (fewer at
// the end of the input).

#include "ZEBFieldStructs.h"
#include "userapi_se/md/CDepthMarketDataBook.h"
#include "userapi_se/md/CMarketDataOwner.h"
#include "userapi_se/CQuarnWevoUserSpi.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

class CFuzzMarketDataOwner : public CMarketDataOwner, public CQuarnWevoUserSpi
{
public:
    CDepthMarketDataBook* GetDepthMarketDataBook() override { return m_pBook.get(); }
    CQuarnWevoUserSpi* GetMarketDataSpi() override { return this; }
    void ReqMulticastGroupInfo(const CZEBMulticastGroupInfoField* pGroupInfo) override
    {
        ReadWhole(pGroupInfo);
        ++m_nGroupReports;
    }

    void OnRtnDepthMarketData(CZEBDepthMarketDataField* p) override
    {
        ReadWhole(p);
        CheckText(p->TradingDay);
        CheckText(p->InstrumentID);
        CheckText(p->ExchangeID);
        CheckText(p->ExchangeInstID);
        CheckText(p->UpdateTime);
        CheckText(p->ActionDay);
        CheckText(p->SendingTime);
        ++m_nDelivered;
    }
    void OnRtnForQuoteRsp(CZEBForQuoteRspField* p) override
    {
        ReadWhole(p);
        CheckText(p->TradingDay);
        CheckText(p->InstrumentID);
        CheckText(p->ForQuoteSysID);
        CheckText(p->ForQuoteTime);
        CheckText(p->ActionDay);
        CheckText(p->ExchangeID);
        ++m_nDelivered;
    }

    // A fresh storage and counts for the next input.
    void Reset()
    {
        m_pBook.reset(new CDepthMarketDataBook());
        m_nGroupReports = 0;
        m_nDelivered = 0;
    }

    int m_nGroupReports = 0;
    int m_nDelivered = 0;

private:
    template <typename T>
    static void ReadWhole(const T* p)
    {
        if (p == nullptr)
            std::abort();
        unsigned char copy[sizeof(T)];
        std::memcpy(copy, p, sizeof(T));
    }
    template <size_t N>
    static void CheckText(const char (&member)[N])
    {
        if (std::memchr(member, '\0', N) == nullptr)
            std::abort();
    }

    std::unique_ptr<CDepthMarketDataBook> m_pBook{new CDepthMarketDataBook()};
};

// The next datagram of the input at *at: its start and length; false at the
// end of the input.
inline bool NextFuzzDatagram(const uint8_t* data, size_t size, size_t* at, const uint8_t** start, size_t* length)
{
    if (*at + 2 > size)
        return false;
    size_t wanted = static_cast<size_t>(data[*at]) << 8 | data[*at + 1];
    *at += 2;
    *length = wanted < size - *at ? wanted : size - *at;
    *start = data + *at;
    *at += *length;
    return true;
}

#endif
