#ifndef KQ_USERAPI_SE_CQUARNTOPICDEPTHMARKETDATAFIELD_H
#define KQ_USERAPI_SE_CQUARNTOPICDEPTHMARKETDATAFIELD_H

#include "ZEBFieldStructs.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// A stored depth-market-data record: the whole CZEBDepthMarketDataField
// followed by a 16-bit key (0 in every record this library keeps).
// Thread: a plain record; a stored one is read and written under the book's mutex.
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
    // Key order: key, then instrument, then exchange (unsigned bytes);
    // -1, 0 or 1. Both records hold their texts zero-filled behind the
    // terminator, as BuildProbe and CopyRecord write them.
    static int Compare(const void* a, const void* b);
    // Hash of key, instrument and exchange: records equal under Compare
    // hash alike (texts zero-filled behind the terminator). The words are
    // multiplied independently and mixed once at the end.
    static size_t Hash(const CQuarnTopicDepthMarketDataField& record)
    {
        uint64_t h = static_cast<uint16_t>(record.Key) * 0x9E3779B97F4A7C15ull;
        h += HashText(record.InstrumentID, 0xC2B2AE3D27D4EB4Full);
        h += HashText(record.ExchangeID, 0x165667B19E3779F9ull);
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        return static_cast<size_t>(h ^ (h >> 33));
    }
    // Compare(a, b) == 0, without the order.
    static bool SameKey(const CQuarnTopicDepthMarketDataField& a, const CQuarnTopicDepthMarketDataField& b)
    {
        return a.Key == b.Key && std::memcmp(a.InstrumentID, b.InstrumentID, sizeof(a.InstrumentID)) == 0 &&
               std::memcmp(a.ExchangeID, b.ExchangeID, sizeof(a.ExchangeID)) == 0;
    }

private:
    // Whole words of a text array, the last one overlapping the one before,
    // each word offset by its place before it is multiplied.
    template <size_t N>
    static uint64_t HashText(const char (&text)[N], uint64_t seed)
    {
        static_assert(N >= 8, "at least one word");
        uint64_t sum = 0;
        for (size_t at = 0, place = 1;; at += 8, ++place) {
            if (at + 8 > N)
                at = N - 8;
            uint64_t w;
            std::memcpy(&w, text + at, sizeof(w));
            sum += (w + place * seed) * ((seed ^ (place << 1)) | 1);
            if (at + 8 == N)
                return sum;
        }
    }
};
static_assert(sizeof(CQuarnTopicDepthMarketDataField) == sizeof(CZEBDepthMarketDataField) + 8,
              "the key follows the depth-market-data members");

#endif
