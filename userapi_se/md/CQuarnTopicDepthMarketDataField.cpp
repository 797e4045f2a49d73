#include "userapi_se/md/CQuarnTopicDepthMarketDataField.h"

#include "userapi_se/md/DepthMarketDataMerge.h"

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
    WriteDepthMarketData(to, from);
    to.Key = from.Key;
}

namespace {

// Stored and probe texts are zero-filled behind their terminator, so the
// whole arrays compare in the order of the C library's string comparison:
// eight bytes at a time as big-endian words, the last word overlapping the
// one before.
inline uint64_t Word(const char* p)
{
    uint64_t w;
    std::memcpy(&w, p, sizeof(w));
    return __builtin_bswap64(w);
}

template <size_t N>
inline int CompareText(const char (&a)[N], const char (&b)[N])
{
    static_assert(N >= 8, "at least one word");
    for (size_t at = 0;; at += 8) {
        if (at + 8 > N)
            at = N - 8;
        uint64_t x = Word(a + at), y = Word(b + at);
        if (x != y)
            return x < y ? -1 : 1;
        if (at + 8 == N)
            return 0;
    }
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
