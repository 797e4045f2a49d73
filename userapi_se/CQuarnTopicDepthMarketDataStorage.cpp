#include "userapi_se/CQuarnTopicDepthMarketDataStorage.h"

CQuarnTopicDepthMarketDataStorage::CQuarnTopicDepthMarketDataStorage()
{
    AddIndex(&CQuarnTopicDepthMarketDataField::Compare);
}

CQuarnTopicDepthMarketDataStorage::~CQuarnTopicDepthMarketDataStorage()
{
}
