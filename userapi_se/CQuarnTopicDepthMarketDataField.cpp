/*
 * Supplies what an index of stored depth-market-data records needs: a probe carrying only the
 * lookup fields, a full copy, and a three-way comparison with the void-pointer signature that
 * qsort and bsearch take. Compare reads only Key, InstrumentID and ExchangeID, so a probe and a
 * full record compare alike.
 */
#include "userapi_se/CQuarnTopicDepthMarketDataField.h"

#include "userapi_se/DepthMarketDataMerge.h"

#include <cstring>

void CQuarnTopicDepthMarketDataField::BuildProbe(CQuarnTopicDepthMarketDataField& probe, int16_t key,
                                                 const char* instrument, const char* exchange)
{
    probe.Key = key;
    CopyMarketTextFrom(probe.InstrumentID, instrument);
    CopyMarketTextFrom(probe.ExchangeID, exchange);
}

void CQuarnTopicDepthMarketDataField::CopyRecord(CQuarnTopicDepthMarketDataField& to,
                                                 const CQuarnTopicDepthMarketDataField& from)
{
    // The base members are written by WriteDepthMarketData, and the key, which is not among them,
    // is copied afterwards.
    WriteDepthMarketData(to, from);
    to.Key = from.Key;
}

namespace {

// Stored and probe texts are zero-filled behind their terminator, so the
// whole arrays compare in the order of the C library's string comparison.
template <size_t N>
inline int CompareText(const char (&a)[N], const char (&b)[N])
{
    // memcmp compares unsigned bytes over all N. For example, "ab" against "abc" meets 0 against
    // 'c' and gives -1, as strcmp would.
    int result = std::memcmp(a, b, N);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

} // namespace

int CQuarnTopicDepthMarketDataField::Compare(const void* a, const void* b)
{
    const CQuarnTopicDepthMarketDataField* left = static_cast<const CQuarnTopicDepthMarketDataField*>(a);
    const CQuarnTopicDepthMarketDataField* right = static_cast<const CQuarnTopicDepthMarketDataField*>(b);
    // The key decides first: a smaller key sorts earlier whatever the texts.
    if (left->Key != right->Key)
        return left->Key < right->Key ? -1 : 1;
    int result = CompareText(left->InstrumentID, right->InstrumentID);
    if (result != 0)
        return result;
    return CompareText(left->ExchangeID, right->ExchangeID);
}
