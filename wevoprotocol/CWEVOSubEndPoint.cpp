#include "wevoprotocol/CWEVOSubEndPoint.h"

#include "wevoprotocol/CWEVOPackage.h"
#include "wevoprotocol/CWEVOSubscriber.h"

#include <cstdint>

CWEVOSubEndPoint::CWEVOSubEndPoint(CWEVOSubscriber* subscriber) : m_pSubscriber(subscriber)
{
}

CWEVOSubEndPoint::~CWEVOSubEndPoint()
{
}

int CWEVOSubEndPoint::HandlePackage(CWEVOPackage* package)
{
    // Counts and sequence numbers are unsigned 32-bit numbers that wrap at
    // 2^32 (the count reaches us in an int of the same bits). A number in
    // the half of the number space behind the next one is a repeat, one in
    // the half ahead of it a gap.
    uint32_t expected = static_cast<uint32_t>(m_pSubscriber->GetReceivedCount()) + 1u;
    uint32_t ahead = package->GetSequenceNo() - expected;
    if (ahead == 0) {
        m_pSubscriber->HandleMessage(package);
        return WEVO_SUB_DELIVERED;
    }
    if (ahead >= 0x80000000u)
        return WEVO_SUB_REPEATED;
    return WEVO_SUB_GAP;
}
