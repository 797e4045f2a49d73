#include "userapi_se/CQuarnTopicDepthMarketDataField.h"

#include "userapi_se/DepthMarketDataMerge.h"

#include <cstring>

void CQuarnTopicDepthMarketDataField::BuildProbe(CQuarnTopicDepthMarketDataField& probe, int16_t key,
                                                 const char* instrument, const char* exchange)
{
    std::memset(&probe, 0, sizeof(probe));
    probe.Key = key;
    CopyMarketTextFrom(probe.InstrumentID, instrument);
    CopyMarketTextFrom(probe.ExchangeID, exchange);
}

void CQuarnTopicDepthMarketDataField::CopyRecord(CQuarnTopicDepthMarketDataField& to,
                                                 const CQuarnTopicDepthMarketDataField& from)
{
    WriteDepthMarketData(to, from);
    to.Key = from.Key;
}

namespace {

inline int CompareText(const char* a, const char* b)
{
    int result = std::strcmp(a, b);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

} // namespace

int CQuarnTopicDepthMarketDataField::Compare(const void* a, const void* b)
{
    const CQuarnTopicDepthMarketDataField* left = static_cast<const CQuarnTopicDepthMarketDataField*>(a);
    const CQuarnTopicDepthMarketDataField* right = static_cast<const CQuarnTopicDepthMarketDataField*>(b);
    if (left->Key != right->Key)
        return left->Key < right->Key ? -1 : 1;
    int result = CompareText(left->InstrumentID, right->InstrumentID);
    if (result != 0)
        return result;
    return CompareText(left->ExchangeID, right->ExchangeID);
}
