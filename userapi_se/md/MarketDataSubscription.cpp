#include "userapi_se/md/MarketDataSubscription.h"

#include "fieldcatalogue/FieldDescribes.h"
#include "userapi_se/md/DepthMarketDataMerge.h"
#include "wevoprotocol/CWEVOPackage.h"

#include <cstring>

namespace {

void Prepare(CWEVOPackage* package, uint32_t tid)
{
    package->PreparePackage(tid, WEVO_CHAIN_LAST, WEVO_VERSION);
    package->SetRequestID(0);
}

// Adds one entry, sending the package first when the entry does not fit.
// false when a package had to be sent and there was no session.
bool AddEntry(CWEVOPackage* package, uint32_t tid, const CFieldDescribe& describe, const void* entry,
              const TSubscriptionSender& send)
{
    int wire = describe.GetStreamSize();
    if (package->Length() + 4 + wire >= kSubscriptionContentLimit || package->AddStruct(&describe, entry) != 0) {
        if (!send(package))
            return false;
        Prepare(package, tid);
        package->AddStruct(&describe, entry);
    }
    return true;
}

// A fixed-width text that holds its terminating NUL.
template <size_t N>
bool EndsWithin(const char (&text)[N])
{
    return std::memchr(text, 0, N) != nullptr;
}

bool FitsInstrumentField(const char* name)
{
    const size_t width = sizeof(CZEBSpecificInstrumentField::InstrumentID);
    return name != nullptr && strnlen(name, width) < width;
}

bool FitsExchangeFields(const CZEBExchangeField& exchange)
{
    return EndsWithin(exchange.ExchangeID) && EndsWithin(exchange.ExchangeName);
}

// The count, the array and then every entry, before anything is sent.
template <class TEntry, class TFits>
bool EveryEntryFits(const TEntry* list, int nCount, TFits fits)
{
    if (nCount < 0 || (list == nullptr && nCount > 0))
        return false;
    for (int i = 0; i < nCount; i++)
        if (!fits(list[i]))
            return false;
    return true;
}

} // namespace

bool IsSendableList(char* const ppInstrumentID[], int nCount)
{
    return EveryEntryFits(ppInstrumentID, nCount, FitsInstrumentField);
}

bool IsSendableList(const CZEBExchangeField* pExchanges, int nCount)
{
    return EveryEntryFits(pExchanges, nCount, FitsExchangeFields);
}

int SendInstrumentSubscription(CWEVOPackage* package, uint32_t tid, char* ppInstrumentID[], int nCount,
                               const TSubscriptionSender& send)
{
    if (!IsSendableList(ppInstrumentID, nCount))
        return -1;
    Prepare(package, tid);
    for (int i = 0; i < nCount; i++) {
        CZEBSpecificInstrumentField entry;
        CopyMarketTextFrom(entry.InstrumentID, ppInstrumentID[i]);
        if (!AddEntry(package, tid, g_CZEBSpecificInstrumentFieldDescribe, &entry, send))
            return -1;
    }
    return send(package) ? 0 : -1;
}

int SendExchangeSubscription(CWEVOPackage* package, uint32_t tid, const CZEBExchangeField* pExchanges, int nCount,
                             const TSubscriptionSender& send)
{
    if (!IsSendableList(pExchanges, nCount))
        return -1;
    Prepare(package, tid);
    for (int i = 0; i < nCount; i++) {
        CZEBExchangeField entry;
        std::memset(&entry, 0, sizeof(entry));
        CopyMarketTextFrom(entry.ExchangeID, pExchanges[i].ExchangeID);
        CopyMarketTextFrom(entry.ExchangeName, pExchanges[i].ExchangeName);
        entry.ExchangeProperty = pExchanges[i].ExchangeProperty;
        if (!AddEntry(package, tid, g_CZEBExchangeFieldDescribe, &entry, send))
            return -1;
    }
    return send(package) ? 0 : -1;
}
