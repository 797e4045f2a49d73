// The generic parts of the API object: the common request frame and the
// handlers of the four kinds of incoming package. The per-method and per-TID
// parts (the request methods, the request frames, the handler table and its
// callback thunks) are generated from the message schema.

#include "userapi_se/CQuarnWevoUserApiImpl.h"

#include "datastruct/CFieldDescribe.h"
#include "datastruct/CFieldSetIterator.h"
#include "datastruct/SecureWipe.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "userapi_se/CDeliveryWipeGuard.h"
#include "userapi_se/CQuarnWevoUserSpi.h"
#include "userapi_se/ResponseRows.h"
#include "userapi_se/UserMessageTids.h"
#include "wevoprotocol/CWEVOPackage.h"

#include <cstring>

namespace {

// Decodes the iterator's current field into field, writing every byte of
// the structure (padding and members a short field does not reach are
// zero), so nothing of an earlier occurrence survives into a later one.
inline void RetrieveWhole(const CFieldSetIterator& it, const CFieldDescribe* pDescribe, void* field)
{
    pDescribe->UnpackZeroed(field, it.m_pCurrData, it.m_nCurrentLength);
}

// Stack room for the structure of any incoming TID.
struct alignas(16) TFieldBuffer
{
    char bytes[kMaxIncomingStructSize];
};

} // namespace

int CQuarnWevoUserApiImpl::SendFramed(const TRequestFrame& frame, const void* pFirst, const void* pSecond,
                                      int nRequestID)
{
    const void* fields[2] = {pFirst, pSecond};
    for (int i = 0; i < 2; ++i) {
        if (frame.pDescribe[i] != nullptr && fields[i] == nullptr)
            return -1;
    }

    const CUserRequestPath::ETarget target =
        frame.nFlow == REQUEST_FLOW_QUERY ? CUserRequestPath::TO_QUERY_FLOW : CUserRequestPath::TO_DIALOG_FLOW;
    return SendRequest(target, frame.nTID, nRequestID, [&](CWEVOPackage* package) {
        for (int i = 0; i < 2 && frame.pDescribe[i] != nullptr; ++i) {
            const CFieldDescribe* describe = frame.pDescribe[i];
            // A private copy of the caller's structure, packed from the stack.
            struct alignas(16)
            {
                char bytes[kMaxRequestStructSize];
            } copy;
            std::memcpy(copy.bytes, fields[i], static_cast<size_t>(describe->GetStructSize()));
            char* area = package->AddField(describe->GetFieldID(), static_cast<uint16_t>(describe->GetStreamSize()));
            if (area != nullptr)
                describe->Pack(copy.bytes, area);
            // The structure may hold a password: no copy stays on the stack.
            SecureWipe(copy.bytes, static_cast<size_t>(describe->GetStructSize()));
            if (area == nullptr)
                return false;
        }
        return true;
    });
}

void CQuarnWevoUserApiImpl::DispatchResponse(CWEVOPackage* pPackage, int nTopic)
{
    if (pPackage == nullptr)
        return;
    switch (pPackage->GetTID()) {
#include "userapi_se/UserDispatchRoutes.inc"
    default:
        break;
    }
    (void)nTopic; // no handler of this dispatcher looks at the topic

    const THandlerEntry* entry = FindHandlerEntry(pPackage->GetTID());
    if (entry == nullptr)
        return; // unknown TID: ignored
    // A structure that holds a secret (the answers to the requests whose
    // passwords the engine protects echo them, clear bytes included) has its
    // package's buffer marked by the delivery (CDeliveryWipeGuard): every
    // buffer that held it is wiped when freed.
    switch (entry->nKind) {
    case HANDLER_RESPONSE:
        HandleRows(*entry, pPackage, ROWS_OF_RESPONSE);
        break;
    case HANDLER_ERROR_RESPONSE:
        HandleErrorResponse(*entry, pPackage);
        break;
    case HANDLER_RETURN:
        HandleReturn(*entry, pPackage);
        break;
    case HANDLER_ERROR_RETURN:
        HandleRows(*entry, pPackage, ROWS_OF_ERROR_RETURN);
        break;
    default:
        break;
    }
}

void CQuarnWevoUserApiImpl::HandleRows(const THandlerEntry& entry, CWEVOPackage* pPackage, EResponseRows rows)
{
    // One local structure for every occurrence, wholly rewritten by each
    // (and wiped after each callback when it holds a secret).
    TFieldBuffer field;
    DeliverResponseRows(pPackage, entry.pDescribe, field.bytes, rows, entry.bHoldsSecret,
                        [&](void* row, CZEBRspInfoField* pRspInfo, int nRequestID, bool bIsLast) {
                            CQuarnWevoUserSpi* pSpi = GetSpi();
                            if (pSpi == nullptr)
                                return false;
                            entry.pThunk(pSpi, row, pRspInfo, nRequestID, bIsLast);
                            return true;
                        });
}

void CQuarnWevoUserApiImpl::HandleErrorResponse(const THandlerEntry& entry, CWEVOPackage* pPackage)
{
    CZEBRspInfoField rspInfo;
    CZEBRspInfoField* pRspInfo = ReadRspInfo(pPackage, &rspInfo);
    CQuarnWevoUserSpi* pSpi = GetSpi();
    if (pSpi != nullptr)
        entry.pThunk(pSpi, nullptr, pRspInfo, static_cast<int>(pPackage->GetRequestID()), true);
}

void CQuarnWevoUserApiImpl::HandleReturn(const THandlerEntry& entry, CWEVOPackage* pPackage)
{
    TFieldBuffer field;
    CDeliveryWipeGuard wipe(pPackage, entry.pDescribe, field.bytes, entry.bHoldsSecret);

    CFieldSetIterator it;
    it.InitFiltered(pPackage->Address(), pPackage->GetEnd(), entry.pDescribe);
    while (it.HasCurrent()) {
        RetrieveWhole(it, entry.pDescribe, field.bytes);
        if (entry.bStoreDepthMarketData)
            StoreDepthMarketData(reinterpret_cast<CZEBDepthMarketDataField*>(field.bytes));
        CQuarnWevoUserSpi* pSpi = GetSpi();
        if (pSpi != nullptr)
            entry.pThunk(pSpi, field.bytes, nullptr, 0, false);
        // No secret stays on the stack once its callback has returned.
        wipe.AfterRow();
        it.Next();
    }
}
