#ifndef KQ_USERAPI_SE_CQUARNTOPICDEPTHMARKETDATASTORAGE_H
#define KQ_USERAPI_SE_CQUARNTOPICDEPTHMARKETDATASTORAGE_H

#include "userapi_se/md/CQuarnTopicDepthMarketDataField.h"
#include "userapi_se/md/CStorage.h"

// The API object's depth-market-data storage: the last known record of every
// instrument and exchange, found by key, instrument and exchange.
// Thread: no lock of its own; the API object's storage is guarded by CDepthMarketDataBook.
class CQuarnTopicDepthMarketDataStorage : public CStorage<CQuarnTopicDepthMarketDataField>
{
public:
    CQuarnTopicDepthMarketDataStorage();
    ~CQuarnTopicDepthMarketDataStorage() override;
};

#endif
