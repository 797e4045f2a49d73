#include "wevoprotocol/CWEVOProtocol.h"

#include "datastruct/CCachedFlow.h"
#include "event/CEventDispatcher.h"
#include "wevoprotocol/CWEVOPackage.h"
#include "wevoprotocol/CWEVOPubEndPoint.h"
#include "wevoprotocol/CWEVOSubEndPoint.h"
#include "wevoprotocol/CWEVOSubscriber.h"
#include "platform/CMutexGuard.h"

CWEVOProtocol::CWEVOProtocol(CReactor* reactor)
    : CProtocol(reactor, WEVO_HEADER_LENGTH, new CWEVOPackage(), new CWEVOPackage()),
      m_subEndPoints(WEVO_ENDPOINT_BUCKETS), m_pubEndPoints(WEVO_ENDPOINT_BUCKETS)
{
}

CWEVOProtocol::~CWEVOProtocol()
{
    ClearEndPoints();
}

void CWEVOProtocol::Publish(CReadOnlyFlow* flow, uint16_t series, int startId)
{
    CMutexGuard guard(&m_endPointMutex);
    CWEVOPubEndPoint* endPoint = m_pubEndPoints.Find(series);
    if (endPoint == nullptr) {
        endPoint = new CWEVOPubEndPoint(flow, series, startId, this);
        m_pubEndPoints.Insert(series, endPoint);
    }
    endPoint->MoveTo(startId);
}

void CWEVOProtocol::Subscribe(CWEVOSubscriber* subscriber)
{
    CMutexGuard guard(&m_endPointMutex);
    uint16_t series = subscriber->GetSequenceSeries();
    if (m_subEndPoints.Find(series) != nullptr)
        return;
    m_subEndPoints.Insert(series, new CWEVOSubEndPoint(subscriber));
    m_nSubTableVersion.fetch_add(1, std::memory_order_release);
}

void CWEVOProtocol::PublishAll()
{
    CMutexGuard guard(&m_endPointMutex);
    if (m_bPublishingEnded)
        return;
    for (CPubEndPointMap::iterator it = m_pubEndPoints.Begin(); it != m_pubEndPoints.End(); ++it)
        it.Value()->PublishPackages();
}

bool CWEVOProtocol::TryPublishAll()
{
    if (!m_endPointMutex.TryLock())
        return false;
    if (!m_bPublishingEnded)
        for (CPubEndPointMap::iterator it = m_pubEndPoints.Begin(); it != m_pubEndPoints.End(); ++it)
            it.Value()->PublishPackages();
    m_endPointMutex.Unlock();
    return true;
}

void CWEVOProtocol::ClearEndPoints()
{
    CMutexGuard guard(&m_endPointMutex);
    for (CSubEndPointMap::iterator it = m_subEndPoints.Begin(); it != m_subEndPoints.End(); ++it)
        delete it.Value();
    m_subEndPoints.Clear();
    m_nSubTableVersion.fetch_add(1, std::memory_order_release);
    for (CPubEndPointMap::iterator it = m_pubEndPoints.Begin(); it != m_pubEndPoints.End(); ++it)
        delete it.Value();
    m_pubEndPoints.Clear();
}

void CWEVOProtocol::TakePublished(std::vector<TPublishedRequest>* requests)
{
    CMutexGuard guard(&m_endPointMutex);
    // A package an end point took after this would be in no list once the
    // end points go: what the flows still hold stays there instead.
    m_bPublishingEnded = true;
    for (CPubEndPointMap::iterator it = m_pubEndPoints.Begin(); it != m_pubEndPoints.End(); ++it)
        it.Value()->TakePublished(requests);
}

void CWEVOProtocol::UntieCachedFlows(CEventDispatcher* reactor)
{
    CMutexGuard guard(&m_endPointMutex);
    for (CPubEndPointMap::iterator it = m_pubEndPoints.Begin(); it != m_pubEndPoints.End(); ++it) {
        CCachedFlow* cachedFlow = dynamic_cast<CCachedFlow*>(it.Value()->GetFlow());
        if (cachedFlow != nullptr)
            cachedFlow->UntieReactor(reactor);
    }
}

CWEVOSubEndPoint* CWEVOProtocol::LookUpSubEndPoint(uint16_t series)
{
    CMutexGuard guard(&m_endPointMutex);
    m_pLastEndPoint = m_subEndPoints.Find(series);
    m_nLastSeries = series;
    m_nLastVersion = m_nSubTableVersion.load(std::memory_order_relaxed);
    m_bLastValid = true;
    return m_pLastEndPoint;
}

int CWEVOProtocol::OnRecvPackage(CPackage* package, CProtocol* sender)
{
    (void)sender;
    // A WEVO package fills the window it comes in exactly (anything else is
    // refused), so a window holds one package: cut and handled at once,
    // without the receive loop (which takes anything else).
    CWEVOPackage* unit = static_cast<CWEVOPackage*>(m_pRecvPackage);
    char* head = package->Address();
    int held = package->Length();
    if (held < WEVO_HEADER_LENGTH)
        return ReceiveAll(package);
    if (unit->GetBuffer() != package->GetBuffer())
        unit->Attach(package);
    unit->SetData(head, held);
    int n = unit->CWEVOPackage::ValidPackage();
    if (n != held)
        return ReceiveAll(package);
    int result = CWEVOProtocol::HandlePackage(unit);
    if (result >= 0)
        package->Pop(n);
    return result;
}

int CWEVOProtocol::ReceiveAll(CPackage* package)
{
    // The receive package is always a WEVO package: cut and handled by
    // direct calls.
    return ReceiveUnits(
        package, static_cast<CWEVOPackage*>(m_pRecvPackage),
        [](CWEVOPackage* unit) { return unit->CWEVOPackage::ValidPackage(); },
        [this](CWEVOPackage* unit) { return CWEVOProtocol::HandlePackage(unit); });
}

int CWEVOProtocol::HandlePackage(CPackage* package)
{
    CWEVOPackage* wevoPackage = static_cast<CWEVOPackage*>(package);
    // The table lock is not held while the package is delivered: delivery
    // calls the owner, which takes locks of its own (the request mutex among
    // them) that it also holds while it publishes flows here. End points are
    // deleted only on the reactor thread, which is this one.
    CWEVOSubEndPoint* endPoint = FindSubEndPoint(wevoPackage->GetSequenceSeries());
    int result = endPoint != nullptr ? endPoint->HandlePackage(wevoPackage) : WEVO_SUB_NONE;
    if (result == WEVO_SUB_NONE)
        return RouteUnit(package, wevoPackage->GetSequenceSeries());
    if (result == WEVO_SUB_GAP) {
        // Packages are missing before this one: the session ends, so that the
        // reconnection resumes from the subscriber's count. The read stops
        // here; nothing behind the gap is delivered.
        NotifyEventTarget(EVENT_WEVO_SEQUENCE_GAP, 0);
        return -1;
    }
    // Delivered, or a repeat of a package already received (dropped).
    return 0;
}

int CWEVOProtocol::OnRecvErrorPackage(CPackage* package)
{
    (void)package;
    NotifyEventTarget(EVENT_WEVO_ERROR_PACKAGE, 0);
    return 0;
}
