#ifndef KQ_USERAPI_SE_CQUARNTOPICDEPTHMARKETDATAFIELD_H
#define KQ_USERAPI_SE_CQUARNTOPICDEPTHMARKETDATAFIELD_H

#include "ZEBFieldStructs.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SIZEOF_INT128__)
#define KQ_MD_WIDE_PRODUCT 1
#elif defined(_MSC_VER) && defined(_M_X64)
#include <intrin.h>
#define KQ_MD_WIDE_PRODUCT 1
#endif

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
    // hash alike (texts zero-filled behind the terminator). Where a full
    // 64x64-bit product is at hand, every pair of words (16 bytes) costs one
    // multiplication, its two halves folded together; elsewhere the words are
    // multiplied independently and mixed once at the end.
    static size_t Hash(const CQuarnTopicDepthMarketDataField& record)
    {
        return HashKey(record.InstrumentID, record.ExchangeID, record.Key);
    }
    // Compare(a, b) == 0, without the order.
    static bool SameKey(const CQuarnTopicDepthMarketDataField& a, const CQuarnTopicDepthMarketDataField& b)
    {
        return HoldsKey(b, a.InstrumentID, a.ExchangeID, a.Key);
    }

    // The texts of a key as they lie anywhere (a probe, a stored record, or
    // the wire, where they stand in the same widths), zero-filled behind
    // their terminators: its hash, as Hash gives it for a record with that
    // key, and whether a record holds that key (SameKey).
    typedef char TInstrumentText[sizeof(CZEBDepthMarketDataField::InstrumentID)];
    typedef char TExchangeText[sizeof(CZEBDepthMarketDataField::ExchangeID)];
    static size_t HashKey(const TInstrumentText& instrument, const TExchangeText& exchange, int16_t keyValue)
    {
#if defined(KQ_MD_WIDE_PRODUCT)
        const uint64_t key = static_cast<uint16_t>(keyValue);
        // The instrument in the two 16-byte blocks its copy writes (the
        // second ending at the last byte), so the words come straight out
        // of those writes.
        constexpr size_t kLast = sizeof(InstrumentID) - 16;
        uint64_t h = FoldedProduct(WordAt(instrument, 0) ^ 0x9E3779B97F4A7C15ull,
                                   WordAt(instrument, 8) ^ 0xC2B2AE3D27D4EB4Full);
        h += FoldedProduct(WordAt(instrument, kLast) ^ 0x165667B19E3779F9ull,
                           WordAt(instrument, kLast + 8) ^ 0xFF51AFD7ED558CCDull);
        h += FoldedProduct(TextWord(exchange, 0) ^ 0xC4CEB9FE1A85EC53ull,
                           TextWord(exchange, 1) ^ (0x27D4EB2F165667C5ull + (key << 1)));
        return static_cast<size_t>(h ^ (h >> 29));
#else
        uint64_t h = static_cast<uint16_t>(keyValue) * 0x9E3779B97F4A7C15ull;
        h += HashText(instrument, 0xC2B2AE3D27D4EB4Full);
        h += HashText(exchange, 0x165667B19E3779F9ull);
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        return static_cast<size_t>(h ^ (h >> 33));
#endif
    }
    static bool HoldsKey(const CQuarnTopicDepthMarketDataField& record, const TInstrumentText& instrument,
                         const TExchangeText& exchange, int16_t key)
    {
#if defined(__SSE2__)
        // The instrument as two 16-byte blocks, the second ending at its
        // last byte.
        static_assert(sizeof(InstrumentID) > 16 && sizeof(InstrumentID) <= 32, "two blocks");
        constexpr size_t kLast = sizeof(InstrumentID) - 16;
        const __m128i first = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(instrument)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(record.InstrumentID)));
        const __m128i last =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(instrument + kLast)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(record.InstrumentID + kLast)));
        return _mm_movemask_epi8(_mm_and_si128(first, last)) == 0xFFFF &&
               DifferText(exchange, record.ExchangeID) == 0 && key == record.Key;
#else
        return (DifferText(instrument, record.InstrumentID) | DifferText(exchange, record.ExchangeID)) == 0 &&
               key == record.Key;
#endif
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
    static uint64_t WordAt(const char* text, size_t at)
    {
        uint64_t w;
        std::memcpy(&w, text + at, sizeof(w));
        return w;
    }
    template <size_t N>
    static uint64_t TextWord(const char (&text)[N], size_t i)
    {
        uint64_t w;
        std::memcpy(&w, text + TextWordAt<N>(i), sizeof(w));
        return w;
    }

#if defined(KQ_MD_WIDE_PRODUCT)
    // The 128-bit product of two words, its two halves folded together:
    // every input bit reaches the low bits the table indexes by.
    static uint64_t FoldedProduct(uint64_t a, uint64_t b)
    {
#if defined(__SIZEOF_INT128__)
        const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
        return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
#else
        uint64_t high;
        const uint64_t low = _umul128(a, b, &high);
        return low ^ high;
#endif
    }
#endif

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
static_assert(CQuarnTopicDepthMarketDataField::TextWords<sizeof(CZEBDepthMarketDataField::ExchangeID)>() == 2,
              "the hash reads the exchange as one pair of words");
static_assert(sizeof(CZEBDepthMarketDataField::InstrumentID) > 16 && sizeof(CZEBDepthMarketDataField::InstrumentID) <= 32,
              "the hash reads the instrument as two 16-byte blocks");
static_assert(sizeof(CQuarnTopicDepthMarketDataField) == sizeof(CZEBDepthMarketDataField) + 8,
              "the key follows the depth-market-data members");

#endif
