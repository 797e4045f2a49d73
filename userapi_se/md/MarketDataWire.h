#ifndef KQ_USERAPI_SE_MARKETDATAWIRE_H
#define KQ_USERAPI_SE_MARKETDATAWIRE_H

// Members of the market-data groups read straight from their packed
// big-endian wire form, at the places the fields lay them out (generated
// with the groups' writers, TMergeGroup): an update is merged member by
// member without first decoding each group into its native structure. A group is read this way only when its field carries every
// member (its wire length at least the group's packed size); a shorter field
// goes through the field's descriptor, which zeroes what is missing.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace MarketDataWire {

// An unsigned number of 4 or 8 bytes in wire order.
template <class U>
inline U Unsigned(const char* p)
{
    static_assert(sizeof(U) == 4 || sizeof(U) == 8, "a 32- or 64-bit number");
    U v;
    std::memcpy(&v, p, sizeof(v));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if constexpr (sizeof(U) == 4)
        v = __builtin_bswap32(v);
    else
        v = __builtin_bswap64(v);
#endif
    return v;
}

inline int32_t Int32(const char* p)
{
    return static_cast<int32_t>(Unsigned<uint32_t>(p));
}

inline int64_t Int64(const char* p)
{
    return static_cast<int64_t>(Unsigned<uint64_t>(p));
}

inline double Double(const char* p)
{
    uint64_t bits = Unsigned<uint64_t>(p);
    double v;
    std::memcpy(&v, &bits, sizeof(v));
    return v;
}

// A text member of N bytes on the wire, seen as the array it fills.
template <size_t N>
inline const char (&Text(const char* p))[N]
{
    return *reinterpret_cast<const char(*)[N]>(p);
}

} // namespace MarketDataWire

#endif
