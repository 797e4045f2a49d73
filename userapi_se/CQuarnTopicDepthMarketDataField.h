#ifndef KQ_USERAPI_SE_CQUARNTOPICDEPTHMARKETDATAFIELD_H
#define KQ_USERAPI_SE_CQUARNTOPICDEPTHMARKETDATAFIELD_H

#include "ZEBFieldStructs.h"

#include <cstddef>
#include <cstdint>

// A stored depth-market-data record: the whole CZEBDepthMarketDataField
// followed by a 16-bit key (0 in every record this library keeps).
struct CQuarnTopicDepthMarketDataField : public CZEBDepthMarketDataField
{
    int16_t Key;

    // A lookup record: key, the first 30 characters of the instrument and
    // the first 8 of the exchange (null counts as empty); no other member is
    // written.
    static void BuildProbe(CQuarnTopicDepthMarketDataField& probe, int16_t key, const char* instrument,
                           const char* exchange);
    // Writes every member under the copying rule, the key included.
    static void CopyRecord(CQuarnTopicDepthMarketDataField& to, const CQuarnTopicDepthMarketDataField& from);
    // Index order: key, then instrument, then exchange (unsigned bytes);
    // -1, 0 or 1. Both records hold their texts zero-filled behind the
    // terminator, as BuildProbe and CopyRecord write them.
    static int Compare(const void* a, const void* b);
    // Hash of key, instrument and exchange: records equal under Compare
    // hash alike (texts zero-filled behind the terminator).
    static size_t Hash(const CQuarnTopicDepthMarketDataField& record);
};
static_assert(sizeof(CQuarnTopicDepthMarketDataField) == sizeof(CZEBDepthMarketDataField) + 8,
              "the key follows the depth-market-data members");

#endif
