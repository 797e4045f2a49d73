#include "userapi_se/CQuarnTopicDepthMarketDataStorage.h"

// Construction and destruction do no work of their own here.
CQuarnTopicDepthMarketDataStorage::CQuarnTopicDepthMarketDataStorage()
{
}

CQuarnTopicDepthMarketDataStorage::~CQuarnTopicDepthMarketDataStorage()
{
}
