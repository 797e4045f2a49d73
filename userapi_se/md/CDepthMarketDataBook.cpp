/*
 * Implements the book's non-template calls; each holds the book's mutex for its whole run.
 */
#include "userapi_se/md/CDepthMarketDataBook.h"

void CDepthMarketDataBook::StoreFull(const CZEBDepthMarketDataField& record)
{
    CMutexGuard guard(&m_mutex);
    StoreFullDepthMarketData(m_Storage, record);
}

void CDepthMarketDataBook::Clear()
{
    CMutexGuard guard(&m_mutex);
    m_Storage.Clear();
}
