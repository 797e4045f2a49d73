#include "userapi_se/md/DepthMarketDataMerge.h"

#include "datastruct/CFieldDescribe.h"
#include "datastruct/CFieldSet.h"
#include "datastruct/CFieldSetIterator.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "userapi_se/md/MarketDataWire.h"

#include <cfloat>

namespace {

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

// The writers of the whole record and of each group of an update,
// generated from the schema: WriteEveryMember, TMergeGroup<group> and the
// list of the groups merged member by member, KQ_DEPTH_MERGE_GROUPS.
#include "userapi_se/md/DepthMarketDataGroups.inc"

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
    TMergeGroup<F>::Copy(to, group);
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
    if (HoldsWholeGroup(length, describe, TMergeGroup<F>::kSize))
        TMergeGroup<F>::Read(to, data);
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
    WriteEveryMember(to, from);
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

// One group field of an update merged into its record (any other field is
// skipped).
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void MergeGroupField(CQuarnTopicDepthMarketDataStorage& storage, CQuarnTopicDepthMarketDataField& record,
                            unsigned fid, const char* data, int length)
{
    switch (fid) {
#define KQ_MERGE_GROUP_CASE(G)                                                                                         \
    case FID_##G:                                                                                                      \
        RetrieveAndWrite<G>(data, length, g_##G##Describe, record);                                                    \
        break;
        KQ_DEPTH_MERGE_GROUPS(KQ_MERGE_GROUP_CASE)
#undef KQ_MERGE_GROUP_CASE
    case FID_CZEBMarketDataExchangeField: {
        typedef TMergeGroup<CZEBMarketDataExchangeField> G;
        if (HoldsWholeGroup(length, g_CZEBMarketDataExchangeFieldDescribe, G::kSize)) {
            WriteExchange(storage, record,
                          MarketDataWire::Text<sizeof(CZEBMarketDataExchangeField::ExchangeID)>(data + G::kExchangeID));
        } else {
            CZEBMarketDataExchangeField exchange;
            g_CZEBMarketDataExchangeFieldDescribe.Unpack(&exchange, data, length);
            WriteExchange(storage, record, exchange.ExchangeID);
        }
        break;
    }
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
    typedef CZEBMarketDataUpdateTimeField F;
    typedef TMergeGroup<F> G;
    CQuarnTopicDepthMarketDataField* record;
    if (HoldsWholeGroup(length, g_CZEBMarketDataUpdateTimeFieldDescribe, G::kSize)) {
        record = FindOrAdd(storage, MarketDataWire::Text<sizeof(F::InstrumentID)>(p + G::kInstrumentID),
                           MarketDataWire::Text<sizeof(F::ExchangeID)>(p + G::kExchangeID));
        G::Read(*record, p);
    } else {
        F updateTime;
        g_CZEBMarketDataUpdateTimeFieldDescribe.Unpack(&updateTime, p, length);
        record = FindOrAdd(storage, updateTime.InstrumentID, updateTime.ExchangeID);
        G::Copy(*record, updateTime);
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
    // Price levels 2 to 5, which only full records carry.
    TMergeGroup<CZEBMarketDataBid23Field>::Copy(incoming, *stored);
    TMergeGroup<CZEBMarketDataAsk23Field>::Copy(incoming, *stored);
    TMergeGroup<CZEBMarketDataBid45Field>::Copy(incoming, *stored);
    TMergeGroup<CZEBMarketDataAsk45Field>::Copy(incoming, *stored);
}
