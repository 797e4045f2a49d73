/*
 * Turns a list of instrument identifiers or exchange records into subscription packages. Each
 * entry is copied into a zero-filled record and added to the request package. The package goes to
 * the sender whenever the next entry would reach the content limit, and once more at the end. The
 * Send calls refuse a list that IsSendableList rejects before anything is written.
 */
#include "userapi_se/md/MarketDataSubscription.h"

#include "fieldcatalogue/FieldDescribes.h"
#include "userapi_se/md/DepthMarketDataMerge.h"
#include "wevoprotocol/CWEVOPackage.h"

#include <cstring>

namespace {

// Resets the package for a new request of this tid, last of its chain, with request identifier 0.
// It runs before the first entry and again after each send.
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
    // Four bytes are counted on top of the entry's stream size. With 3990 bytes written and a
    // 31-byte entry, 3990 + 4 + 31 = 4025 reaches 4000, so the package is sent and the entry opens
    // the next one.
    if (package->Length() + 4 + wire >= kSubscriptionContentLimit || package->AddStruct(&describe, entry) != 0) {
        if (!send(package))
            return false;
        Prepare(package, tid);
        package->AddStruct(&describe, entry);
    }
    return true;
}

// Whether a text ends (its terminating NUL included) within a field of
// width bytes. Reads no byte past the NUL or the field.
bool EndsInsideField(const char* text, size_t width)
{
    // strnlen reads at most width bytes. With width 9, an 8-character text gives 8 and passes,
    // while a 9-character one gives 9 and is refused.
    return text != nullptr && strnlen(text, width) < width;
}

bool FitsInstrumentField(const char* name)
{
    return EndsInsideField(name, sizeof(CZEBSpecificInstrumentField::InstrumentID));
}

bool FitsExchangeFields(const CZEBExchangeField& exchange)
{
    return EndsInsideField(exchange.ExchangeID, sizeof(exchange.ExchangeID)) &&
           EndsInsideField(exchange.ExchangeName, sizeof(exchange.ExchangeName));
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
    return WriteInstrumentSubscription(package, tid, ppInstrumentID, nCount, send);
}

int WriteInstrumentSubscription(CWEVOPackage* package, uint32_t tid, char* ppInstrumentID[], int nCount,
                                const TSubscriptionSender& send)
{
    Prepare(package, tid);
    for (int i = 0; i < nCount; i++) {
        CZEBSpecificInstrumentField entry;
        CopyMarketTextFrom(entry.InstrumentID, ppInstrumentID[i]);
        if (!AddEntry(package, tid, g_CZEBSpecificInstrumentFieldDescribe, &entry, send))
            return -1;
    }
    // The last package is sent even when it holds no entries, so a count of 0 still sends one
    // empty request.
    return send(package) ? 0 : -1;
}

int SendExchangeSubscription(CWEVOPackage* package, uint32_t tid, const CZEBExchangeField* pExchanges, int nCount,
                             const TSubscriptionSender& send)
{
    if (!IsSendableList(pExchanges, nCount))
        return -1;
    return WriteExchangeSubscription(package, tid, pExchanges, nCount, send);
}

int WriteExchangeSubscription(CWEVOPackage* package, uint32_t tid, const CZEBExchangeField* pExchanges, int nCount,
                              const TSubscriptionSender& send)
{
    Prepare(package, tid);
    for (int i = 0; i < nCount; i++) {
        CZEBExchangeField entry;
        std::memset(&entry, 0, sizeof(entry));
        // Cut to the field's width less one byte and zero-filled; after IsSendableList has passed
        // the list, no cut occurs.
        CopyMarketTextFrom(entry.ExchangeID, pExchanges[i].ExchangeID);
        CopyMarketTextFrom(entry.ExchangeName, pExchanges[i].ExchangeName);
        entry.ExchangeProperty = pExchanges[i].ExchangeProperty;
        if (!AddEntry(package, tid, g_CZEBExchangeFieldDescribe, &entry, send))
            return -1;
    }
    return send(package) ? 0 : -1;
}
