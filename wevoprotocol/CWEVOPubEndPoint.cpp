#include "wevoprotocol/CWEVOPubEndPoint.h"

#include "channelprotocol/CChannelProtocol.h"
#include "platform/CMutexGuard.h"

#include "datastruct/CCachedFlow.h"
#include "datastruct/CReadOnlyFlow.h"
#include "datastruct/SecureWipe.h"
#include "wevoprotocol/CWEVOPackage.h"
#include "wevoprotocol/CWEVOProtocol.h"

CWEVOPubEndPoint::CWEVOPubEndPoint(CReadOnlyFlow* flow, uint16_t series, int startId, CWEVOProtocol* protocol)
    : m_nSequenceSeries(series), m_pFlow(flow), m_pProtocol(protocol), m_pPackage(new CWEVOPackage()),
      m_bWipeAfterSend(false)
{
    m_pPackage->AllocateMax(WEVO_PUBLISH_CONTENT, WEVO_PUBLISH_RESERVE);
    m_reader.AttachFlow(flow, startId);
    // A flow that wipes what it releases holds secrets: so does this copy,
    // and the layers below wipe theirs too.
    CCachedFlow* cached = dynamic_cast<CCachedFlow*>(flow);
    if (cached != nullptr && cached->IsWipeOnRelease()) {
        m_bWipeAfterSend = true;
        m_pPackage->GetBuffer()->SetHoldsSecret(true);
    }
}

CWEVOPubEndPoint::~CWEVOPubEndPoint()
{
    m_pPackage->Release();
}

void CWEVOPubEndPoint::MoveTo(int startId)
{
    m_reader.m_nNextId = startId;
}

void CWEVOPubEndPoint::TakePublished(std::vector<TPublishedRequest>* requests)
{
    CChannelProtocol* channel = m_pProtocol->GetChannelProtocol();
    uint64_t written = channel != nullptr ? channel->GetBytesWritten() : 0;
    for (const TPublishedRequest& request : m_published)
        if (request.nStreamEnd > written)
            requests->push_back(request);
    m_published.clear();
}

int CWEVOPubEndPoint::PublishPackages()
{
    CChannelProtocol* channel = m_pProtocol->GetChannelProtocol();
    if (channel != nullptr) {
        // What the channel has written whole is no longer followed.
        uint64_t written = channel->GetBytesWritten();
        while (!m_published.empty() && m_published.front().nStreamEnd <= written)
            m_published.pop_front();
    }
    int sent = 0;
    for (int taken = 0; taken < WEVO_PUBLISH_BATCH; taken++) {
        m_pPackage->Reset();
        int length = m_reader.GetNext(m_pPackage->Address(), m_pPackage->Length());
        if (length < 0)
            break;
        m_pPackage->Truncate(length);
        char* item = m_pPackage->Address();
        // The item is a whole package: its stored header is parsed out of it.
        // An item that is not one well-formed package is skipped rather than
        // sent with its bytes misframed; the reader has moved past it.
        if (m_pPackage->ValidPackage() < 0) {
            if (m_bWipeAfterSend)
                SecureWipe(item, static_cast<size_t>(length));
            continue;
        }
        TWEVOHeader* header = m_pPackage->GetWEVOHeader();
        header->SequenceNo = static_cast<uint32_t>(m_reader.GetId());
        header->SequenceSeries = m_nSequenceSeries;
        int result;
        if (channel != nullptr) {
            // The send lock is held from the push to the reading of the
            // stream's length, so that no other sender's bytes come between.
            TPublishedRequest published = {m_nSequenceSeries, m_pPackage->GetRequestID(),
                                           TPublishedRequest::kNeverQueued};
            CMutexGuard guard(channel->GetMutex());
            result = m_pProtocol->Send(m_pPackage, nullptr);
            if (result == 0)
                published.nStreamEnd = channel->GetBytesQueued();
            m_published.push_back(published);
        } else {
            result = m_pProtocol->Send(m_pPackage, nullptr);
        }
        if (m_bWipeAfterSend)
            SecureWipe(item, static_cast<size_t>(length));
        if (result != 0)
            break;
        sent++;
    }
    return sent;
}
