#include "wevoprotocol/CWEVOSubEndPoint.h"

#include "wevoprotocol/CWEVOPackage.h"
#include "wevoprotocol/CWEVOSubscriber.h"

CWEVOSubEndPoint::CWEVOSubEndPoint(CWEVOSubscriber* subscriber) : m_pSubscriber(subscriber)
{
}

CWEVOSubEndPoint::~CWEVOSubEndPoint()
{
}

int CWEVOSubEndPoint::HandlePackage(CWEVOPackage* package)
{
    // Compared as 64-bit numbers so that neither a negative count nor a
    // sequence number near 2^32 wraps into a false match.
    int64_t expected = static_cast<int64_t>(m_pSubscriber->GetReceivedCount()) + 1;
    int64_t sequenceNo = static_cast<int64_t>(package->GetSequenceNo());
    if (sequenceNo == expected) {
        m_pSubscriber->HandleMessage(package);
        return WEVO_SUB_DELIVERED;
    }
    if (sequenceNo < expected)
        return WEVO_SUB_REPEATED;
    return WEVO_SUB_GAP;
}
