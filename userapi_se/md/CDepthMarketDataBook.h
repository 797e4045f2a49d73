#ifndef KQ_USERAPI_SE_CDEPTHMARKETDATABOOK_H
#define KQ_USERAPI_SE_CDEPTHMARKETDATABOOK_H

#include "platform/CMutex.h"
#include "platform/CMutexGuard.h"
#include "userapi_se/md/CQuarnTopicDepthMarketDataStorage.h"
#include "userapi_se/md/DepthMarketDataMerge.h"

class CFieldSet;

// The API object's depth-market-data storage together with the mutex that
// guards it. Every write is one call: lock, merge, then hand the record to
// the delivery while the mutex is still held, so no other writer changes
// the record the callback reads and the records of one instrument reach
// the application in the order they were merged.
// Thread: any thread; each call takes the book's mutex (a callback under it must not re-enter the book).
class CDepthMarketDataBook
{
public:
    CDepthMarketDataBook() {}
    CDepthMarketDataBook(const CDepthMarketDataBook&) = delete;
    CDepthMarketDataBook& operator=(const CDepthMarketDataBook&) = delete;

    // A record of a UDP or multicast text datagram: merged with the stored
    // record of its instrument and exchange, then deliver(incoming).
    template <class F>
    void MergeText(CZEBDepthMarketDataField& incoming, F&& deliver)
    {
        CMutexGuard guard(&m_mutex);
        MergeTextDepthMarketData(m_Storage, incoming);
        deliver(incoming);
    }

    // An incremental update (TID 0xF103): merged into its stored record,
    // then deliver(record) with the stored record itself; nothing is
    // delivered when the package changes no record.
    template <class F>
    void MergeUpdate(CFieldSet& package, F&& deliver)
    {
        CMutexGuard guard(&m_mutex);
        if (CQuarnTopicDepthMarketDataField* record = MergeDepthMarketDataUpdate(m_Storage, package))
            deliver(*static_cast<CZEBDepthMarketDataField*>(record));
    }

    // Runs notify with the mutex held and nothing merged: a notice that
    // must not interleave with the deliveries of merged records.
    template <class F>
    void Notify(F&& notify)
    {
        CMutexGuard guard(&m_mutex);
        notify();
    }

    // Runs read(storage) with the mutex held, for a reader of the stored
    // records; read must keep no pointer into the storage.
    template <class F>
    void Inspect(F&& read)
    {
        CMutexGuard guard(&m_mutex);
        read(m_Storage);
    }

    // A full record (TID 0xF101): stored, not delivered.
    void StoreFull(const CZEBDepthMarketDataField& record);

    // Drops every stored record (the next session starts empty).
    void Clear();

private:
    CQuarnTopicDepthMarketDataStorage m_Storage;
    CMutex m_mutex;
};

#endif
