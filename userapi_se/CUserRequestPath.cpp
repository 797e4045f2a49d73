#include "userapi_se/CUserRequestPath.h"

#include "channelprotocol/CAPISessionFactory.h"
#include "datastruct/SecureWipe.h"
#include "platform/CMutexGuard.h"
#include "userapi_se/CQuarnWevoUserDialogFlow.h"
#include "userapi_se/CQuarnWevoUserSpi.h"
#include "userapi_se/CQuarnWevoUserSubscriber.h"
#include "userapi_se/CTopicSubscriptions.h"
#include "userapi_se/CUserSessionWiring.h"
#include "userapi_se/CopyText.h"
#include "wevoprotocol/CWEVOSession.h"

#include <cstring>

namespace {

// An accepted request that a lost session did not write whole.
const int kUnsentRequestErrorId = 4041;
const char kUnsentRequestErrorMsg[] = "ZRN:API request not sent: connection lost";

} // namespace

CUserRequestPath::CUserRequestPath(CAPISessionFactory* sessions, CTopicSubscriptions* topics)
    : m_pSessions(sessions), m_pTopics(topics), m_pDialogFlow(nullptr), m_pQueryFlow(nullptr), m_nSessionID(0),
      m_nVerifiedSessionID(0), m_bHaveLocalAddress(false)
{
    memset(&m_LocalAddress, 0, sizeof(m_LocalAddress));
    m_Package.AllocateMax(4000, 1000);
    // The login and the key verification are sent from this package: the
    // layers below wipe their copies of its bytes once they are written.
    m_Package.GetBuffer()->SetHoldsSecret(true);
}

CUserRequestPath::~CUserRequestPath()
{
    delete m_pDialogFlow;
    delete m_pQueryFlow;
    WipeAll();
}

void CUserRequestPath::Wipe()
{
    // From the start of the buffer (the headers that the session's layers
    // put in front) to the end of the request: every byte a request wrote.
    CPackageBuffer* buffer = m_Package.GetBuffer();
    if (buffer != nullptr && m_Package.GetEnd() > buffer->Data())
        SecureWipe(buffer->Data(), static_cast<size_t>(m_Package.GetEnd() - buffer->Data()));
}

void CUserRequestPath::WipeAll()
{
    CPackageBuffer* buffer = m_Package.GetBuffer();
    if (buffer != nullptr)
        SecureWipe(buffer->Data(), static_cast<size_t>(buffer->Size()));
}

bool CUserRequestPath::IsKeyVerified() const
{
    uint32_t sessionId = m_nSessionID.load();
    return sessionId != 0 && m_nVerifiedSessionID == sessionId;
}

int CUserRequestPath::Append(CQuarnWevoUserDialogFlow* flow)
{
    if (m_Package.MakePackage() != 0)
        return -1;
    // Sent from this thread when the session's sending side is free: the
    // request does not wait for the reactor to wake up. Only once the
    // handshake is through, which the reactor sends first. The session
    // lives while it is the current one, which changes under the request
    // mutex held here.
    CWEVOSession* session = nullptr;
    uint32_t sessionId = m_nSessionID.load();
    if (sessionId != 0 && m_nVerifiedSessionID == sessionId)
        session = static_cast<CWEVOSession*>(m_pSessions->GetSession(sessionId));
    // When this thread publishes, the reactor is woken once the request is
    // written, not on the append: woken before, its turn would wait for the
    // send locks this thread holds through the write, and this thread would
    // pay for waking it a second time when it lets them go. The wake-up
    // stays (after the write) because it readies the reactor for the answer,
    // and it sends whatever this thread could not.
    int id = session != nullptr ? flow->AppendQuiet(m_Package.Address(), m_Package.Length())
                                : flow->Append(m_Package.Address(), m_Package.Length());
    // Back to the fields alone, as the request frame left them.
    m_Package.Pop(WEVO_HEADER_LENGTH);
    if (id < 0)
        return -1;
    if (session != nullptr) {
        session->PublishNow();
        flow->Wake();
    }
    return 0;
}

int CUserRequestPath::Send(ETarget target, uint32_t tid, int requestId, const CFieldDescribe* describe,
                           const void* field)
{
    return Send(target, tid, requestId,
                [describe, field](CWEVOPackage* package) { return package->AddStruct(describe, field) >= 0; });
}

int CUserRequestPath::HandOn(ETarget target)
{
    switch (target) {
    case TO_DIALOG_FLOW:
        return AppendToDialog();
    case TO_QUERY_FLOW:
        return AppendToQuery();
    default:
        return WriteToSession() ? 0 : -1;
    }
}

CQuarnWevoUserDialogFlow* CUserRequestPath::FlowIfCurrent(CQuarnWevoUserDialogFlow* flow) const
{
    // A new session's flows are there from its creation, before it is
    // connected: a request gets -1 until the session is the current one.
    return m_nSessionID.load() != 0 ? flow : nullptr;
}

int CUserRequestPath::AppendToDialog()
{
    CQuarnWevoUserDialogFlow* flow = FlowIfCurrent(m_pDialogFlow);
    int rc = flow != nullptr ? Append(flow) : -1;
    // Sent or refused, the request is no longer kept here: it may carry a
    // password. (The flow wipes its own copy once the copy is sent.)
    Wipe();
    return rc;
}

int CUserRequestPath::AppendToQuery()
{
    int rc = -1;
    if (CQuarnWevoUserDialogFlow* flow = FlowIfCurrent(m_pQueryFlow)) {
        rc = m_pTopics->GetQuerySubscriber()->CheckRequestThrottle();
        if (rc == 0)
            rc = Append(flow);
    }
    Wipe();
    return rc;
}

bool CUserRequestPath::WriteToSession()
{
    CWEVOSession* session = static_cast<CWEVOSession*>(m_pSessions->GetSession(m_nSessionID.load()));
    if (session != nullptr)
        session->SendPackage(&m_Package);
    Wipe();
    return session != nullptr;
}

void CUserRequestPath::SetCurrentSession(uint32_t sessionId, const sockaddr_storage* local)
{
    m_nSessionID.store(sessionId);
    m_nVerifiedSessionID = 0;
    m_bHaveLocalAddress = local != nullptr;
    if (local != nullptr)
        m_LocalAddress = *local;
    else
        memset(&m_LocalAddress, 0, sizeof(m_LocalAddress));
}

bool CUserRequestPath::GetLocalAddress(sockaddr_storage* local)
{
    CMutexGuard guard(&m_mutex);
    *local = m_LocalAddress;
    return m_bHaveLocalAddress && m_nSessionID.load() != 0;
}

void CUserRequestPath::ForgetVerifiedKey()
{
    CMutexGuard guard(&m_mutex);
    m_nVerifiedSessionID = 0;
}

bool CUserRequestPath::SetKeyVerified(uint32_t sessionId)
{
    CMutexGuard guard(&m_mutex);
    if (sessionId == 0 || sessionId != m_nSessionID.load())
        return false;
    m_nVerifiedSessionID = sessionId;
    return true;
}

void CUserRequestPath::ReplaceFlows(CQuarnWevoUserDialogFlow* dialog, CQuarnWevoUserDialogFlow* query)
{
    CMutexGuard guard(&m_mutex);
    delete m_pDialogFlow;
    m_pDialogFlow = dialog;
    delete m_pQueryFlow;
    m_pQueryFlow = query;
}

void CUserRequestPath::TakeUnsentRequests(CSession* session, std::vector<uint32_t>* requestIds)
{
    std::vector<TPublishedRequest> taken;
    if (CWEVOSession* wevo = dynamic_cast<CWEVOSession*>(session))
        wevo->TakeUnwrittenRequests(&taken);
    // A flow's packages in the order accepted: those its end point took
    // and the channel did not write whole, then those never taken.
    const struct
    {
        uint16_t series;
        CQuarnWevoUserDialogFlow* flow;
    } flows[] = {{CUserSessionWiring::kDialogSeries, m_pDialogFlow}, {CUserSessionWiring::kQuerySeries, m_pQueryFlow}};
    std::vector<char> buffer(CQuarnWevoUserDialogFlow::kMaxPackageLength);
    for (const auto& entry : flows) {
        for (const TPublishedRequest& request : taken)
            if (request.nSeries == entry.series)
                requestIds->push_back(request.nRequestID);
        if (entry.flow == nullptr)
            continue;
        int length;
        while ((length = entry.flow->TakeOldest(buffer.data(), static_cast<int>(buffer.size()))) >= 0) {
            if (length >= WEVO_HEADER_LENGTH) {
                TWEVOHeader header;
                header.FromWire(buffer.data());
                requestIds->push_back(header.RequestID);
            }
            // The package may hold a password.
            SecureWipe(buffer.data(), static_cast<size_t>(length));
        }
    }
    delete m_pDialogFlow;
    m_pDialogFlow = nullptr;
    delete m_pQueryFlow;
    m_pQueryFlow = nullptr;
}

void CUserRequestPath::ReportUnsentRequests(const std::atomic<CQuarnWevoUserSpi*>& spi,
                                            const std::vector<uint32_t>& requestIds)
{
    for (uint32_t requestId : requestIds) {
        CZEBRspInfoField info;
        memset(&info, 0, sizeof(info));
        info.ErrorID = kUnsentRequestErrorId;
        CopyText(info.ErrorMsg, kUnsentRequestErrorMsg, sizeof(info.ErrorMsg) - 1);
        if (CQuarnWevoUserSpi* current = spi.load(std::memory_order_acquire))
            current->OnRspError(&info, static_cast<int>(requestId), true);
    }
}
