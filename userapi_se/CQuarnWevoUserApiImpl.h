#ifndef KQ_USERAPI_SE_CQUARNWEVOUSERAPIIMPL_H
#define KQ_USERAPI_SE_CQUARNWEVOUSERAPIIMPL_H

#include "userapi_se/CQuarnWevoUserApiRequests.h"
#include "userapi_se/UserMessageTables.h"
#include "userapi_se/ResponseRows.h"

// The API object the factory makes: the engine, the request methods
// generated on it (CQuarnWevoUserApiRequests), their common request frame
// and the dispatcher of incoming packages.
// Thread: request methods on application threads; the dispatcher on the API reactor's thread.
class CQuarnWevoUserApiImpl : public CQuarnWevoUserApiRequests
{
public:
    using CQuarnWevoUserApiRequests::CQuarnWevoUserApiRequests;

    // Hands a received package to the handler of its TID: the generic
    // handler of its kind, an engine route, or nothing.
    void DispatchResponse(CWEVOPackage* pPackage, int nTopic) override;

protected:
    int SendFramed(const TRequestFrame& frame, const void* pFirst, const void* pSecond, int nRequestID) override;

private:
    // A response or an error return: its rows to the callback.
    void HandleRows(const THandlerEntry& entry, CWEVOPackage* pPackage, EResponseRows rows);
    void HandleErrorResponse(const THandlerEntry& entry, CWEVOPackage* pPackage);
    void HandleReturn(const THandlerEntry& entry, CWEVOPackage* pPackage);
};

#endif
