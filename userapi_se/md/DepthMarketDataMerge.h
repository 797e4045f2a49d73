#ifndef KQ_USERAPI_SE_DEPTHMARKETDATAMERGE_H
#define KQ_USERAPI_SE_DEPTHMARKETDATAMERGE_H

// The writes into the depth-market-data storage. Every one is made with the
// storage mutex held by the caller, and every member is written under the
// copying rule: a text keeps its width less one byte and is terminated, a
// double strictly between -1e-9 and 1e-9 becomes 0, integers are copied.

#include "userapi_se/md/CQuarnTopicDepthMarketDataStorage.h"

#include <cstring>

class CFieldSet;

// Copies a text member of the same width: at most N-1 bytes, up to its
// terminator, and zero-fills the rest (so stored keys compare as whole
// arrays).
template <size_t N>
inline void CopyMarketText(char (&to)[N], const char (&from)[N])
{
    size_t i = 0;
    for (; i < N - 1 && from[i] != '\0'; ++i)
        to[i] = from[i];
    for (; i < N; ++i)
        to[i] = '\0';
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

inline bool IsNearZero(double value)
{
    return value > -1e-9 && value < 1e-9;
}

inline double StoredPrice(double value)
{
    return IsNearZero(value) ? 0.0 : value;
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
