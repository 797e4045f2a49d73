#include "userapi_se/md/DepthMarketDataMerge.h"

#include "datastruct/CFieldDescribe.h"
#include "datastruct/CFieldSet.h"
#include "datastruct/CFieldSetIterator.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "userapi_se/md/MarketDataWire.h"

#include <cfloat>

namespace {

#define KQ_TEXT(member) CopyMarketText(to.member, from.member)
#define KQ_PRICE(member) to.member = StoredPrice(from.member)
#define KQ_NUMBER(member) to.member = from.member

// Price levels 2 to 5, which only full records carry.
void WriteDeepLevels(CZEBDepthMarketDataField& to, const CZEBDepthMarketDataField& from)
{
    KQ_PRICE(BidPrice2);
    KQ_NUMBER(BidVolume2);
    KQ_PRICE(AskPrice2);
    KQ_NUMBER(AskVolume2);
    KQ_PRICE(BidPrice3);
    KQ_NUMBER(BidVolume3);
    KQ_PRICE(AskPrice3);
    KQ_NUMBER(AskVolume3);
    KQ_PRICE(BidPrice4);
    KQ_NUMBER(BidVolume4);
    KQ_PRICE(AskPrice4);
    KQ_NUMBER(AskVolume4);
    KQ_PRICE(BidPrice5);
    KQ_NUMBER(BidVolume5);
    KQ_PRICE(AskPrice5);
    KQ_NUMBER(AskVolume5);
}

// The record was found or made under the update's instrument and exchange,
// which it therefore holds already; the other update-time members are
// written.
template <class F>
void WriteUpdateTime(CZEBDepthMarketDataField& to, const F& from)
{
    KQ_TEXT(UpdateTime);
    KQ_NUMBER(UpdateMillisec);
    KQ_TEXT(ActionDay);
    KQ_TEXT(SendingTime);
}

void WriteGroup(CZEBDepthMarketDataField& to, const CZEBMarketDataBaseField& from)
{
    KQ_TEXT(TradingDay);
    KQ_PRICE(PreSettlementPrice);
    KQ_PRICE(PreClosePrice);
    KQ_PRICE(PreOpenInterest);
    KQ_PRICE(PreDelta);
}

void WriteGroup(CZEBDepthMarketDataField& to, const CZEBMarketDataStaticField& from)
{
    KQ_PRICE(OpenPrice);
    KQ_PRICE(HighestPrice);
    KQ_PRICE(LowestPrice);
    KQ_PRICE(ClosePrice);
    KQ_PRICE(UpperLimitPrice);
    KQ_PRICE(LowerLimitPrice);
    KQ_PRICE(SettlementPrice);
    KQ_PRICE(CurrDelta);
}

void WriteGroup(CZEBDepthMarketDataField& to, const CZEBMarketDataLastMatchField& from)
{
    KQ_PRICE(LastPrice);
    KQ_NUMBER(Volume);
    KQ_PRICE(Turnover);
    KQ_PRICE(OpenInterest);
    KQ_NUMBER(BigVolume);
}

void WriteGroup(CZEBDepthMarketDataField& to, const CZEBMarketDataBestPriceField& from)
{
    KQ_PRICE(BidPrice1);
    KQ_NUMBER(BidVolume1);
    KQ_PRICE(AskPrice1);
    KQ_NUMBER(AskVolume1);
    KQ_PRICE(CircuitRefPrice);
}

void WriteGroup(CZEBDepthMarketDataField& to, const CZEBMarketDataBid23Field& from)
{
    KQ_PRICE(BidPrice2);
    KQ_NUMBER(BidVolume2);
    KQ_PRICE(BidPrice3);
    KQ_NUMBER(BidVolume3);
}

void WriteGroup(CZEBDepthMarketDataField& to, const CZEBMarketDataAsk23Field& from)
{
    KQ_PRICE(AskPrice2);
    KQ_NUMBER(AskVolume2);
    KQ_PRICE(AskPrice3);
    KQ_NUMBER(AskVolume3);
}

void WriteGroup(CZEBDepthMarketDataField& to, const CZEBMarketDataBid45Field& from)
{
    KQ_PRICE(BidPrice4);
    KQ_NUMBER(BidVolume4);
    KQ_PRICE(BidPrice5);
    KQ_NUMBER(BidVolume5);
}

void WriteGroup(CZEBDepthMarketDataField& to, const CZEBMarketDataAsk45Field& from)
{
    KQ_PRICE(AskPrice4);
    KQ_NUMBER(AskVolume4);
    KQ_PRICE(AskPrice5);
    KQ_NUMBER(AskVolume5);
}

void WriteGroup(CZEBDepthMarketDataField& to, const CZEBMarketDataAveragePriceField& from)
{
    KQ_PRICE(AveragePrice);
}

// A member read from its place in a group's wire form, under the copying
// rule.
void WireSet(double& to, const char* p)
{
    to = StoredPrice(MarketDataWire::Double(p));
}

void WireSet(int32_t& to, const char* p)
{
    to = MarketDataWire::Int32(p);
}

void WireSet(int64_t& to, const char* p)
{
    to = MarketDataWire::Int64(p);
}

template <size_t N>
void WireSet(char (&to)[N], const char* p)
{
    UpdateMarketText(to, MarketDataWire::Text<N>(p));
}

#define KQ_WIRE(member, group, place) WireSet(to.member, p + MarketDataWire::group::place)

// The members of each group written straight from a wire form that holds
// them all (kSize bytes at least).
template <class F>
struct TWireGroup;

template <>
struct TWireGroup<CZEBMarketDataBaseField>
{
    static const int kSize = MarketDataWire::Base::kSize;
    static void Write(CZEBDepthMarketDataField& to, const char* p)
    {
        KQ_WIRE(TradingDay, Base, kTradingDay);
        KQ_WIRE(PreSettlementPrice, Base, kPreSettlementPrice);
        KQ_WIRE(PreClosePrice, Base, kPreClosePrice);
        KQ_WIRE(PreOpenInterest, Base, kPreOpenInterest);
        KQ_WIRE(PreDelta, Base, kPreDelta);
    }
};

template <>
struct TWireGroup<CZEBMarketDataStaticField>
{
    static const int kSize = MarketDataWire::Static::kSize;
    static void Write(CZEBDepthMarketDataField& to, const char* p)
    {
        KQ_WIRE(OpenPrice, Static, kOpenPrice);
        KQ_WIRE(HighestPrice, Static, kHighestPrice);
        KQ_WIRE(LowestPrice, Static, kLowestPrice);
        KQ_WIRE(ClosePrice, Static, kClosePrice);
        KQ_WIRE(UpperLimitPrice, Static, kUpperLimitPrice);
        KQ_WIRE(LowerLimitPrice, Static, kLowerLimitPrice);
        KQ_WIRE(SettlementPrice, Static, kSettlementPrice);
        KQ_WIRE(CurrDelta, Static, kCurrDelta);
    }
};

template <>
struct TWireGroup<CZEBMarketDataLastMatchField>
{
    static const int kSize = MarketDataWire::LastMatch::kSize;
    static void Write(CZEBDepthMarketDataField& to, const char* p)
    {
        KQ_WIRE(LastPrice, LastMatch, kLastPrice);
        KQ_WIRE(Volume, LastMatch, kVolume);
        KQ_WIRE(Turnover, LastMatch, kTurnover);
        KQ_WIRE(OpenInterest, LastMatch, kOpenInterest);
        KQ_WIRE(BigVolume, LastMatch, kBigVolume);
    }
};

template <>
struct TWireGroup<CZEBMarketDataBestPriceField>
{
    static const int kSize = MarketDataWire::BestPrice::kSize;
    static void Write(CZEBDepthMarketDataField& to, const char* p)
    {
        KQ_WIRE(BidPrice1, BestPrice, kBidPrice1);
        KQ_WIRE(BidVolume1, BestPrice, kBidVolume1);
        KQ_WIRE(AskPrice1, BestPrice, kAskPrice1);
        KQ_WIRE(AskVolume1, BestPrice, kAskVolume1);
        KQ_WIRE(CircuitRefPrice, BestPrice, kCircuitRefPrice);
    }
};

#define KQ_WIRE_TWO_LEVELS(F, Price1, Volume1, Price2, Volume2)                                                        \
    template <>                                                                                                        \
    struct TWireGroup<F>                                                                                               \
    {                                                                                                                  \
        static const int kSize = MarketDataWire::TwoLevels::kSize;                                                     \
        static void Write(CZEBDepthMarketDataField& to, const char* p)                                                 \
        {                                                                                                              \
            KQ_WIRE(Price1, TwoLevels, kPrice1);                                                                       \
            KQ_WIRE(Volume1, TwoLevels, kVolume1);                                                                     \
            KQ_WIRE(Price2, TwoLevels, kPrice2);                                                                       \
            KQ_WIRE(Volume2, TwoLevels, kVolume2);                                                                     \
        }                                                                                                              \
    };

KQ_WIRE_TWO_LEVELS(CZEBMarketDataBid23Field, BidPrice2, BidVolume2, BidPrice3, BidVolume3)
KQ_WIRE_TWO_LEVELS(CZEBMarketDataAsk23Field, AskPrice2, AskVolume2, AskPrice3, AskVolume3)
KQ_WIRE_TWO_LEVELS(CZEBMarketDataBid45Field, BidPrice4, BidVolume4, BidPrice5, BidVolume5)
KQ_WIRE_TWO_LEVELS(CZEBMarketDataAsk45Field, AskPrice4, AskVolume4, AskPrice5, AskVolume5)
#undef KQ_WIRE_TWO_LEVELS

template <>
struct TWireGroup<CZEBMarketDataAveragePriceField>
{
    static const int kSize = MarketDataWire::AveragePrice::kSize;
    static void Write(CZEBDepthMarketDataField& to, const char* p)
    {
        KQ_WIRE(AveragePrice, AveragePrice, kAveragePrice);
    }
};

// Whether a field of `length` wire bytes holds every member of a group
// whose packed form is `size` bytes, as its descriptor lays it out.
inline bool HoldsWholeGroup(int length, const CFieldDescribe& describe, int size)
{
    return length >= size && describe.GetStreamSize() == size;
}

// A group field that does not hold every member, through its descriptor
// (which zeroes what is missing). Out of line: the decoded group takes a
// frame the members read straight from the wire do not need.
template <class F>
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void RetrieveUnpackedAndWrite(const char* data, int length, const CFieldDescribe& describe,
                              CZEBDepthMarketDataField& to)
{
    F group;
    describe.Unpack(&group, data, length);
    WriteGroup(to, group);
}

// One group field of `length` wire bytes at `data` (the walk over the
// fields stays in registers: only the field is passed).
template <class F>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void RetrieveAndWrite(const char* data, int length, const CFieldDescribe& describe,
                             CZEBDepthMarketDataField& to)
{
    if (HoldsWholeGroup(length, describe, TWireGroup<F>::kSize))
        TWireGroup<F>::Write(to, data);
    else
        RetrieveUnpackedAndWrite<F>(data, length, describe, to);
}

// Field 0x2440: the record takes the exchange it names, filed again under
// its new key; skipped when another record already holds that key.
void WriteExchange(CQuarnTopicDepthMarketDataStorage& storage, CQuarnTopicDepthMarketDataField& record,
                   const char (&exchangeId)[sizeof(CZEBMarketDataExchangeField::ExchangeID)])
{
    char exchange[sizeof(record.ExchangeID)];
    CopyMarketText(exchange, exchangeId);
    if (std::strcmp(exchange, record.ExchangeID) == 0)
        return;
    CQuarnTopicDepthMarketDataField probe;
    BuildFieldProbe(probe, record.Key, record.InstrumentID, exchange);
    if (storage.Find(probe) != nullptr)
        return;
    storage.Unfile(&record);
    std::memcpy(record.ExchangeID, exchange, sizeof(exchange));
    storage.Refile(&record);
}

// An absent price of a text record (the largest double, or near zero)
// takes the stored value; a present one replaces the stored value.
void MergeTextPrice(double& incoming, double& stored)
{
    if (incoming == DBL_MAX || IsNearZero(incoming))
        incoming = StoredPrice(stored);
    else
        stored = incoming;
}

// A new stored record under the probe's key, every other member zero. Kept
// out of the lookup that calls it: a new instrument is rare, and the lookup
// then needs fewer registers saved on every update.
#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
CQuarnTopicDepthMarketDataField*
AddZeroRecord(CQuarnTopicDepthMarketDataStorage& storage, const CQuarnTopicDepthMarketDataField& probe)
{
    CQuarnTopicDepthMarketDataField fresh;
    std::memset(&fresh, 0, sizeof(fresh));
    fresh.Key = probe.Key;
    std::memcpy(fresh.InstrumentID, probe.InstrumentID, sizeof(fresh.InstrumentID));
    std::memcpy(fresh.ExchangeID, probe.ExchangeID, sizeof(fresh.ExchangeID));
    return storage.Add(fresh);
}

// The stored record of an instrument and exchange given as fixed-width
// texts, made (all other members zero) when there is none: found with a
// probe copied from the texts. Kept out of line, as AddZeroRecord: the probe
// is a whole record.
template <size_t I, size_t E>
#if defined(__GNUC__)
__attribute__((noinline))
#endif
CQuarnTopicDepthMarketDataField* FindOrAddCopying(CQuarnTopicDepthMarketDataStorage& storage,
                                                  const char (&instrument)[I], const char (&exchange)[E])
{
    CQuarnTopicDepthMarketDataField probe;
    BuildFieldProbe(probe, 0, instrument, exchange);
    CQuarnTopicDepthMarketDataField* record = storage.Find(probe);
    if (record != nullptr)
        return record;
    return AddZeroRecord(storage, probe);
}

// The same, first looked up with the texts as they stand, without the copy:
// a stored record holds its key texts as copied (zero-filled behind the
// terminator), so a record whose texts equal them byte for byte is the one
// the copy would find (they are their own copy, as fronts send them). Texts
// in another form find none this way and go through the copy.
template <size_t I, size_t E>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline CQuarnTopicDepthMarketDataField* FindOrAdd(CQuarnTopicDepthMarketDataStorage& storage,
                                                  const char (&instrument)[I], const char (&exchange)[E])
{
    typedef CQuarnTopicDepthMarketDataField R;
    R* record = storage.Find(R::HashKey(instrument, exchange, 0),
                             [&](const R& stored) { return R::HoldsKey(stored, instrument, exchange, 0); });
    if (record != nullptr)
        return record;
    return FindOrAddCopying(storage, instrument, exchange);
}

} // namespace

void WriteDepthMarketData(CZEBDepthMarketDataField& to, const CZEBDepthMarketDataField& from)
{
    KQ_TEXT(TradingDay);
    KQ_TEXT(InstrumentID);
    KQ_TEXT(ExchangeID);
    KQ_TEXT(ExchangeInstID);
    KQ_PRICE(LastPrice);
    KQ_PRICE(PreSettlementPrice);
    KQ_PRICE(PreClosePrice);
    KQ_PRICE(PreOpenInterest);
    KQ_PRICE(OpenPrice);
    KQ_PRICE(HighestPrice);
    KQ_PRICE(LowestPrice);
    KQ_NUMBER(Volume);
    KQ_PRICE(Turnover);
    KQ_PRICE(OpenInterest);
    KQ_PRICE(ClosePrice);
    KQ_PRICE(SettlementPrice);
    KQ_PRICE(UpperLimitPrice);
    KQ_PRICE(LowerLimitPrice);
    KQ_PRICE(PreDelta);
    KQ_PRICE(CurrDelta);
    KQ_TEXT(UpdateTime);
    KQ_NUMBER(UpdateMillisec);
    KQ_PRICE(BidPrice1);
    KQ_NUMBER(BidVolume1);
    KQ_PRICE(AskPrice1);
    KQ_NUMBER(AskVolume1);
    WriteDeepLevels(to, from);
    KQ_PRICE(AveragePrice);
    KQ_TEXT(ActionDay);
    KQ_PRICE(CircuitRefPrice);
    KQ_TEXT(SendingTime);
    KQ_NUMBER(BigVolume);
}

CQuarnTopicDepthMarketDataField* StoreFullDepthMarketData(CQuarnTopicDepthMarketDataStorage& storage,
                                                          const CZEBDepthMarketDataField& record)
{
    CQuarnTopicDepthMarketDataField* stored = FindOrAdd(storage, record.InstrumentID, record.ExchangeID);
    WriteDepthMarketData(*stored, record);
    return stored;
}

namespace {

// A field's id and wire length from its 4-byte header.
inline unsigned FieldHeaderWord(const char* p)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return (static_cast<unsigned>(u[0]) << 8) | u[1];
}

// Place of a group's id in the run of ids from the base group's on.
constexpr unsigned GroupIndex(uint32_t fid)
{
    return static_cast<unsigned>(fid - FID_CZEBMarketDataBaseField);
}

// One group field of an update merged into its record (any other field is
// skipped).
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void MergeGroupField(CQuarnTopicDepthMarketDataStorage& storage, CQuarnTopicDepthMarketDataField& record,
                            unsigned fid, const char* data, int length)
{
    // The groups but one lie in one run of ids from the base group's on:
    // one range check, then the table of the switch.
    static_assert(GroupIndex(FID_CZEBMarketDataExchangeField) < 16, "one run of sixteen ids");
    const unsigned group = GroupIndex(fid);
    if (group >= 16u) {
        if (fid == FID_CZEBMarketDataAveragePriceField)
            RetrieveAndWrite<CZEBMarketDataAveragePriceField>(data, length, g_CZEBMarketDataAveragePriceFieldDescribe,
                                                              record);
        return;
    }
    switch (group) {
    case GroupIndex(FID_CZEBMarketDataBaseField):
        RetrieveAndWrite<CZEBMarketDataBaseField>(data, length, g_CZEBMarketDataBaseFieldDescribe, record);
        break;
    case GroupIndex(FID_CZEBMarketDataStaticField):
        RetrieveAndWrite<CZEBMarketDataStaticField>(data, length, g_CZEBMarketDataStaticFieldDescribe, record);
        break;
    case GroupIndex(FID_CZEBMarketDataLastMatchField):
        RetrieveAndWrite<CZEBMarketDataLastMatchField>(data, length, g_CZEBMarketDataLastMatchFieldDescribe, record);
        break;
    case GroupIndex(FID_CZEBMarketDataBestPriceField):
        RetrieveAndWrite<CZEBMarketDataBestPriceField>(data, length, g_CZEBMarketDataBestPriceFieldDescribe, record);
        break;
    case GroupIndex(FID_CZEBMarketDataBid23Field):
        RetrieveAndWrite<CZEBMarketDataBid23Field>(data, length, g_CZEBMarketDataBid23FieldDescribe, record);
        break;
    case GroupIndex(FID_CZEBMarketDataAsk23Field):
        RetrieveAndWrite<CZEBMarketDataAsk23Field>(data, length, g_CZEBMarketDataAsk23FieldDescribe, record);
        break;
    case GroupIndex(FID_CZEBMarketDataBid45Field):
        RetrieveAndWrite<CZEBMarketDataBid45Field>(data, length, g_CZEBMarketDataBid45FieldDescribe, record);
        break;
    case GroupIndex(FID_CZEBMarketDataAsk45Field):
        RetrieveAndWrite<CZEBMarketDataAsk45Field>(data, length, g_CZEBMarketDataAsk45FieldDescribe, record);
        break;
    case GroupIndex(FID_CZEBMarketDataExchangeField):
        if (HoldsWholeGroup(length, g_CZEBMarketDataExchangeFieldDescribe, MarketDataWire::Exchange::kSize)) {
            WriteExchange(storage, record,
                          MarketDataWire::Text<sizeof(CZEBMarketDataExchangeField::ExchangeID)>(
                              data + MarketDataWire::Exchange::kExchangeID));
        } else {
            CZEBMarketDataExchangeField exchange;
            g_CZEBMarketDataExchangeFieldDescribe.Unpack(&exchange, data, length);
            WriteExchange(storage, record, exchange.ExchangeID);
        }
        break;
    default:
        break;
    }
}

// The group fields in [p, end) merged into the record, one after the other,
// up to a header fragment or a field running past the end (as the field-set
// iterator walks them).
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void MergeGroupFields(CQuarnTopicDepthMarketDataStorage& storage, CQuarnTopicDepthMarketDataField& record,
                             const char* p, const char* end)
{
    while (end - p >= 4) {
        unsigned fid = FieldHeaderWord(p);
        int length = static_cast<int>(FieldHeaderWord(p + 2));
        const char* data = p + 4;
        if (end - data < length)
            return;
        p = data + length;
        MergeGroupField(storage, record, fid, data, length);
    }
}

// The update time's members written into its record, found (or made) from
// its instrument and exchange.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline CQuarnTopicDepthMarketDataField* MergeUpdateTime(CQuarnTopicDepthMarketDataStorage& storage, const char* p,
                                                        int length)
{
    CQuarnTopicDepthMarketDataField* record;
    if (HoldsWholeGroup(length, g_CZEBMarketDataUpdateTimeFieldDescribe, MarketDataWire::UpdateTime::kSize)) {
        typedef CZEBMarketDataUpdateTimeField F;
        record = FindOrAdd(storage,
                           MarketDataWire::Text<sizeof(F::InstrumentID)>(p + MarketDataWire::UpdateTime::kInstrumentID),
                           MarketDataWire::Text<sizeof(F::ExchangeID)>(p + MarketDataWire::UpdateTime::kExchangeID));
        CZEBDepthMarketDataField& to = *record;
        KQ_WIRE(UpdateTime, UpdateTime, kUpdateTime);
        KQ_WIRE(UpdateMillisec, UpdateTime, kUpdateMillisec);
        KQ_WIRE(ActionDay, UpdateTime, kActionDay);
        KQ_WIRE(SendingTime, UpdateTime, kSendingTime);
    } else {
        CZEBMarketDataUpdateTimeField updateTime;
        g_CZEBMarketDataUpdateTimeFieldDescribe.Unpack(&updateTime, p, length);
        record = FindOrAdd(storage, updateTime.InstrumentID, updateTime.ExchangeID);
        WriteUpdateTime(*record, updateTime);
    }
    return record;
}

// An update whose first field is not a whole update time: the first update
// time anywhere names the record, and every field is walked (the update
// time is no group, so it is skipped).
#if defined(__GNUC__)
__attribute__((noinline))
#endif
CQuarnTopicDepthMarketDataField*
MergeUpdateInAnyOrder(CQuarnTopicDepthMarketDataStorage& storage, CFieldSet& package)
{
    CFieldSetIterator it;
    it.InitFiltered(package.Address(), package.GetEnd(), &g_CZEBMarketDataUpdateTimeFieldDescribe);
    if (!it.HasCurrent())
        return nullptr;
    CQuarnTopicDepthMarketDataField* record = MergeUpdateTime(storage, it.m_pCurrData, it.m_nCurrentLength);
    MergeGroupFields(storage, *record, package.Address(), package.GetEnd());
    return record;
}

} // namespace

CQuarnTopicDepthMarketDataField* MergeDepthMarketDataUpdate(CQuarnTopicDepthMarketDataStorage& storage,
                                                            CFieldSet& package)
{
    // The update time leads, as it does in the packages fronts send: the
    // record is found from it and the walk goes on behind it, in one pass.
    const char* p = package.Address();
    const char* end = package.GetEnd();
    if (p == nullptr || end - p < 4 || FieldHeaderWord(p) != FID_CZEBMarketDataUpdateTimeField)
        return MergeUpdateInAnyOrder(storage, package);
    int length = static_cast<int>(FieldHeaderWord(p + 2));
    if (end - p - 4 < length)
        return MergeUpdateInAnyOrder(storage, package);
    CQuarnTopicDepthMarketDataField* record = MergeUpdateTime(storage, p + 4, length);
    MergeGroupFields(storage, *record, p + 4 + length, end);
    return record;
}

void MergeTextDepthMarketData(CQuarnTopicDepthMarketDataStorage& storage, CZEBDepthMarketDataField& incoming)
{
    CQuarnTopicDepthMarketDataField probe;
    BuildFieldProbe(probe, 0, incoming.InstrumentID, incoming.ExchangeID);
    CQuarnTopicDepthMarketDataField* stored = storage.Find(probe);
    if (stored == nullptr) {
        CQuarnTopicDepthMarketDataField fresh;
        static_cast<CZEBDepthMarketDataField&>(fresh) = incoming;
        fresh.Key = 0;
        storage.Add(fresh);
        return;
    }
    std::memcpy(incoming.TradingDay, stored->TradingDay, sizeof(incoming.TradingDay));
    if (incoming.ExchangeInstID[0] == '\0')
        std::memcpy(incoming.ExchangeInstID, stored->ExchangeInstID, sizeof(incoming.ExchangeInstID));
    MergeTextPrice(incoming.PreSettlementPrice, stored->PreSettlementPrice);
    MergeTextPrice(incoming.PreClosePrice, stored->PreClosePrice);
    MergeTextPrice(incoming.UpperLimitPrice, stored->UpperLimitPrice);
    MergeTextPrice(incoming.LowerLimitPrice, stored->LowerLimitPrice);
    MergeTextPrice(incoming.PreDelta, stored->PreDelta);
    MergeTextPrice(incoming.CurrDelta, stored->CurrDelta);
    const CZEBDepthMarketDataField& from = *stored;
    CZEBDepthMarketDataField& to = incoming;
    WriteDeepLevels(to, from);
}
