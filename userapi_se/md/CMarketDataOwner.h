#ifndef KQ_USERAPI_SE_CMARKETDATAOWNER_H
#define KQ_USERAPI_SE_CMARKETDATAOWNER_H

#include "ZEBFieldStructs.h"

class CDepthMarketDataBook;
class CQuarnWevoUserSpi;

// What the UDP and multicast market-data receivers use of the API object
// they feed: its depth-market-data storage (which owns its mutex), its
// current callback object, and the group-information request on its TCP
// session.
// Thread: called on the receivers' reactor threads; every member is safe on any thread.
class CMarketDataOwner
{
public:
    virtual CDepthMarketDataBook* GetDepthMarketDataBook() = 0;
    // The callback object, or null.
    virtual CQuarnWevoUserSpi* GetMarketDataSpi() = 0;
    // Reports the group the multicast receiver receives from (TID 0x3013)
    // on the current session, if any.
    virtual void ReqMulticastGroupInfo(const CZEBMulticastGroupInfoField* pGroupInfo) = 0;

protected:
    ~CMarketDataOwner() {}
};

#endif
