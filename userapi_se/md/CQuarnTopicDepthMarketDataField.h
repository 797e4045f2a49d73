#ifndef KQ_USERAPI_SE_CQUARNTOPICDEPTHMARKETDATAFIELD_H
#define KQ_USERAPI_SE_CQUARNTOPICDEPTHMARKETDATAFIELD_H

#include "ZEBFieldStructs.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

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
        return (DifferText(a.InstrumentID, b.InstrumentID) | DifferText(a.ExchangeID, b.ExchangeID)) == 0 &&
               a.Key == b.Key;
    }

    // A text array of N bytes is read and written as TextWords<N>() whole
    // words, the i-th at TextWordAt<N>(i): every eight bytes, the last word
    // overlapping the one before when N is not a multiple of eight.
    template <size_t N>
    static constexpr size_t TextWords()
    {
        static_assert(N >= 8, "at least one word");
        return (N + 7) / 8;
    }
    template <size_t N>
    static constexpr size_t TextWordAt(size_t i)
    {
        return i * 8 + 8 > N ? N - 8 : i * 8;
    }

private:
    template <size_t N>
    static uint64_t TextWord(const char (&text)[N], size_t i)
    {
        uint64_t w;
        std::memcpy(&w, text + TextWordAt<N>(i), sizeof(w));
        return w;
    }

    // Non-zero when two text arrays differ anywhere: whole words, as the
    // hash reads them, instead of a library call per array.
    template <size_t N>
    static uint64_t DifferText(const char (&a)[N], const char (&b)[N])
    {
        return DifferWords(a, b, std::make_index_sequence<TextWords<N>()>());
    }
    template <size_t N, size_t... I>
    static uint64_t DifferWords(const char (&a)[N], const char (&b)[N], std::index_sequence<I...>)
    {
        return ((TextWord(a, I) ^ TextWord(b, I)) | ...);
    }

    // The words of a text array, each offset by its place before it is
    // multiplied.
    template <size_t N>
    static uint64_t HashText(const char (&text)[N], uint64_t seed)
    {
        return HashWords(text, seed, std::make_index_sequence<TextWords<N>()>());
    }
    template <size_t N, size_t... I>
    static uint64_t HashWords(const char (&text)[N], uint64_t seed, std::index_sequence<I...>)
    {
        return (PlacedWord(TextWord(text, I), I + 1, seed) + ...);
    }
    static uint64_t PlacedWord(uint64_t word, uint64_t place, uint64_t seed)
    {
        return (word + place * seed) * ((seed ^ (place << 1)) | 1);
    }
};
static_assert(sizeof(CQuarnTopicDepthMarketDataField) == sizeof(CZEBDepthMarketDataField) + 8,
              "the key follows the depth-market-data members");

#endif
