/*
 * Empty constructor and destructor; every storage behaviour comes from CStorage.
 */
#include "userapi_se/md/CQuarnTopicDepthMarketDataStorage.h"

CQuarnTopicDepthMarketDataStorage::CQuarnTopicDepthMarketDataStorage()
{
}

CQuarnTopicDepthMarketDataStorage::~CQuarnTopicDepthMarketDataStorage()
{
}
