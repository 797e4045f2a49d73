#ifndef KQ_USERAPI_SE_DEPTHMARKETDATAMERGE_H
#define KQ_USERAPI_SE_DEPTHMARKETDATAMERGE_H

// The writes into the depth-market-data storage. Every one is made with the
// storage mutex held by the caller, and every member is written under the
// copying rule: a text keeps its width less one byte and is terminated, a
// double strictly between -1e-9 and 1e-9 becomes 0, integers are copied.

#include "userapi_se/md/CQuarnTopicDepthMarketDataStorage.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class CFieldSet;

namespace MarketTextWords {

inline uint64_t Load(const char* p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof(w));
    return w;
}

inline void Store(char* p, uint64_t w)
{
    std::memcpy(p, &w, sizeof(w));
}

// Place of the first zero byte of a word read from memory, 8 when it has
// none. The lowest flagged byte is exact (a borrow only flags bytes above
// a real zero).
inline size_t FirstZero(uint64_t w)
{
    uint64_t z = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
    if (z == 0)
        return 8;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<size_t>(__builtin_clzll(z)) >> 3;
#else
    return static_cast<size_t>(__builtin_ctzll(z)) >> 3;
#endif
}

// The first `count` bytes of a word read from memory, the rest zero.
inline uint64_t KeepFirst(uint64_t w, size_t count)
{
    if (count >= 8)
        return w;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return count == 0 ? 0 : w & ~(~0ull >> (8 * count));
#else
    return w & ((1ull << (8 * count)) - 1);
#endif
}

#if defined(__SSE2__)
// CopyMarketText for widths of 16 to 32 bytes: two 16-byte blocks, the
// second ending at the last byte (overlapping the first), which a word
// read of the hash finds whole inside one of them.
template <size_t N>
inline void CopyWideText(char* to, const char* from)
{
    static_assert(N >= 16 && N <= 32, "two blocks");
    const __m128i zero = _mm_setzero_si128();
    __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + N - 16));
    uint32_t zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(first, zero))) |
                     (static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(last, zero))) << (N - 16)) |
                     (1u << (N - 1));
    const __m128i length = _mm_set1_epi8(static_cast<char>(__builtin_ctz(zeros)));
    const __m128i firstPlaces = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i lastPlaces = _mm_add_epi8(firstPlaces, _mm_set1_epi8(static_cast<char>(N - 16)));
    first = _mm_and_si128(first, _mm_cmpgt_epi8(length, firstPlaces));
    last = _mm_and_si128(last, _mm_cmpgt_epi8(length, lastPlaces));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + N - 16), last);
}

// The same for widths of 9 to 15 bytes, in two 8-byte halves of one block.
template <size_t N>
inline void CopyNarrowText(char* to, const char* from)
{
    static_assert(N > 8 && N < 16, "two halves");
    __m128i text = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + N - 8)));
    uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, _mm_setzero_si128())));
    uint32_t zeros = (mask & 0xFFu) | ((mask >> 8) << (N - 8)) | (1u << (N - 1));
    const __m128i length = _mm_set1_epi8(static_cast<char>(__builtin_ctz(zeros)));
    const __m128i places =
        _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, N - 8, N - 7, N - 6, N - 5, N - 4, N - 3, N - 2, N - 1);
    text = _mm_and_si128(text, _mm_cmpgt_epi8(length, places));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), text);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + N - 8), _mm_unpackhi_epi64(text, text));
}
#endif

} // namespace MarketTextWords

// Copies a text member of the same width: at most N-1 bytes, up to its
// terminator, and zero-fills the rest (so stored keys compare as whole
// arrays). Whole words at a time, the last one overlapping the one before
// (see TextWordAt): these run on every update, and a key written this way
// is read back by the hash in the same words.
template <size_t N>
inline void CopyMarketText(char (&to)[N], const char (&from)[N])
{
    using namespace MarketTextWords;
    if constexpr (N < 8) {
        size_t i = 0;
        for (; i < N - 1 && from[i] != '\0'; ++i)
            to[i] = from[i];
        for (; i < N; ++i)
            to[i] = '\0';
    }
#if defined(__SSE2__)
    else if constexpr (N >= 16 && N <= 32) {
        CopyWideText<N>(to, from);
    } else if constexpr (N > 8 && N < 16) {
        CopyNarrowText<N>(to, from);
    }
#endif
    else {
        constexpr size_t kWords = CQuarnTopicDepthMarketDataField::TextWords<N>();
        uint64_t words[kWords];
        size_t length = N - 1;
        for (size_t i = 0; i < kWords; ++i) {
            size_t at = CQuarnTopicDepthMarketDataField::TextWordAt<N>(i);
            words[i] = Load(from + at);
            size_t zero = FirstZero(words[i]);
            if (zero < 8 && at + zero < length)
                length = at + zero;
        }
        for (size_t i = 0; i < kWords; ++i) {
            size_t at = CQuarnTopicDepthMarketDataField::TextWordAt<N>(i);
            Store(to + at, KeepFirst(words[i], length > at ? length - at : 0));
        }
    }
}

// CopyMarketText into a stored text, skipped when the same bytes already
// stand there: a stored text holds the copied form, which copies to itself.
// A member that rarely changes (a day, a time that did not move) then costs
// one comparison of whole words.
template <size_t N>
inline void UpdateMarketText(char (&to)[N], const char (&from)[N])
{
    if constexpr (N >= 8) {
        using namespace MarketTextWords;
        uint64_t differ = 0;
        for (size_t i = 0; i < CQuarnTopicDepthMarketDataField::TextWords<N>(); ++i) {
            size_t at = CQuarnTopicDepthMarketDataField::TextWordAt<N>(i);
            differ |= Load(to + at) ^ Load(from + at);
        }
        if (differ == 0)
            return;
    }
    CopyMarketText(to, from);
}

// Copies at most N-1 characters of a zero-terminated text (null: empty) and
// zero-fills the rest.
template <size_t N>
inline void CopyMarketTextFrom(char (&to)[N], const char* from)
{
    size_t length = from != nullptr ? strnlen(from, N - 1) : 0;
    std::memcpy(to, from != nullptr ? from : "", length);
    std::memset(to + length, 0, N - length);
}

// A lookup record from the fixed-width texts of a decoded field or a stored
// record: the same probe as CQuarnTopicDepthMarketDataField::BuildProbe
// makes of them, written in the words its hash reads back. No other member
// is written.
template <size_t I, size_t E>
inline void BuildFieldProbe(CQuarnTopicDepthMarketDataField& probe, int16_t key, const char (&instrument)[I],
                            const char (&exchange)[E])
{
    probe.Key = key;
    CopyMarketText(probe.InstrumentID, instrument);
    CopyMarketText(probe.ExchangeID, exchange);
}

inline bool IsNearZero(double value)
{
    return value > -1e-9 && value < 1e-9;
}

// The magnitude against the bound, without branches: prices go through
// here several times on every update, and whether one is near zero follows
// no pattern a branch predictor learns. NaN and the bound itself stay as
// they are, as with IsNearZero.
inline double StoredPrice(double value)
{
    return std::fabs(value) < 1e-9 ? 0.0 : value;
}

// Writes every member of a full record into a stored one.
void WriteDepthMarketData(CZEBDepthMarketDataField& to, const CZEBDepthMarketDataField& from);

// A full record (TID 0xF101): finds or creates the stored record of its
// instrument and exchange and writes every member into it.
CQuarnTopicDepthMarketDataField* StoreFullDepthMarketData(CQuarnTopicDepthMarketDataStorage& storage,
                                                          const CZEBDepthMarketDataField& record);

// An incremental update (TID 0xF103): the stored record it changed, to be
// delivered, or null when the package has no update-time field. A field
// 0x2440 whose exchange differs from the record's files the record again
// under the new exchange, unless a record already stands under that key, in
// which case the exchange is left unchanged.
CQuarnTopicDepthMarketDataField* MergeDepthMarketDataUpdate(CQuarnTopicDepthMarketDataStorage& storage,
                                                            CFieldSet& package);

// A record read from a UDP or multicast text datagram: merged with the
// stored record of its instrument and exchange (which keeps the members the
// text does not carry), or stored as a new record. The incoming record is
// the one to deliver.
void MergeTextDepthMarketData(CQuarnTopicDepthMarketDataStorage& storage, CZEBDepthMarketDataField& incoming);

#endif
