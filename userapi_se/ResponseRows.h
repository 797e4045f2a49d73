#ifndef KQ_USERAPI_SE_RESPONSEROWS_H
#define KQ_USERAPI_SE_RESPONSEROWS_H

// The frame of an incoming answer as the callbacks see it: its response
// information and the rows of one structure.

#include "datastruct/CFieldDescribe.h"
#include "datastruct/CFieldSetIterator.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "userapi_se/CDeliveryWipeGuard.h"
#include "wevoprotocol/CWEVOPackage.h"

// Response information of a package: the first CZEBRspInfoField decoded into
// rspInfo (every byte written), or null when the package carries none.
inline CZEBRspInfoField* ReadRspInfo(CWEVOPackage* package, CZEBRspInfoField* rspInfo)
{
    CFieldSetIterator it;
    it.InitFiltered(package->Address(), package->GetEnd(), &g_CZEBRspInfoFieldDescribe);
    if (!it.HasCurrent())
        return nullptr;
    g_CZEBRspInfoFieldDescribe.UnpackZeroed(rspInfo, it.m_pCurrData, it.m_nCurrentLength);
    return rspInfo;
}

// How the rows of a package are numbered and closed.
enum EResponseRows
{
    // An answer to a request: the package's request identifier, and is-last
    // on the last row of a package that is the last of its chain.
    ROWS_OF_RESPONSE,
    // An error return: request identifier 0, never last.
    ROWS_OF_ERROR_RETURN
};

// Hands every row of the structure that describe names to
// deliver(row, rspInfo, requestId, isLast), each decoded whole into row (the
// caller's room for one structure: every byte written, nothing of an earlier
// row left), with the package's response information (null when it carries
// none). deliver returns whether a callback took the row (false: there was
// no callback object). When none was taken, deliver gets one call without a
// row (null), last for a response. When holdsSecret (the structure has a
// member that carries a secret), the package's buffer is marked to be wiped
// when freed, and the room is wiped after each call that had a row, taken
// or not: no secret stays in it once its callback has returned; nor in the
// stack below, where the decoding and the callbacks ran (CDeliveryWipeGuard).
template <class TDeliver>
void DeliverResponseRows(CWEVOPackage* package, const CFieldDescribe* describe, void* row, EResponseRows rows,
                         bool holdsSecret, TDeliver&& deliver)
{
    CDeliveryWipeGuard wipe(package, describe, row, holdsSecret);
    CZEBRspInfoField rspInfo;
    CZEBRspInfoField* pRspInfo = ReadRspInfo(package, &rspInfo);
    const bool response = rows == ROWS_OF_RESPONSE;
    const int requestId = response ? static_cast<int>(package->GetRequestID()) : 0;
    const bool chainLast = response && package->GetChain() == WEVO_CHAIN_LAST;

    CFieldSetIterator it;
    it.InitFiltered(package->Address(), package->GetEnd(), describe);
    bool delivered = false;
    while (it.HasCurrent()) {
        describe->UnpackZeroed(row, it.m_pCurrData, it.m_nCurrentLength);
        it.Next();
        if (deliver(row, pRspInfo, requestId, chainLast && !it.HasCurrent()))
            delivered = true;
        wipe.AfterRow();
    }
    if (!delivered)
        deliver(nullptr, pRspInfo, requestId, response);
}

#endif
