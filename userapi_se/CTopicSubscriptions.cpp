#include "userapi_se/CTopicSubscriptions.h"

#include "datastruct/CFieldSetIterator.h"
#include "datastruct/CFlow.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "platform/CMutexGuard.h"
#include "userapi_se/CQuarnUserFlow.h"
#include "userapi_se/CQuarnWevoUserSubscriber.h"
#include "wevoprotocol/CWEVOPackage.h"
#include "wevoprotocol/CWEVOSession.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

CTopicSubscriptions::CTopicSubscriptions(const char* flowPath, CQuarnWevoUserApiImplBase* owner)
    : m_pOwner(owner), m_pDialogRspFlow(nullptr), m_pQueryRspFlow(nullptr), m_pPrivateFlow(nullptr),
      m_pPublicFlow(nullptr), m_pTradingDayFlow(nullptr), m_pQuerySubscriber(nullptr),
      m_FlowPath(flowPath != nullptr ? flowPath : ""), m_pThrottleClock(nullptr), m_bCountsInMemoryOnly(false)
{
    // A flow file that cannot be opened leaves the object unusable: the
    // factory reports m_FlowFailure and releases it.
    m_pDialogRspFlow = new CQuarnUserFlow();
    m_pQueryRspFlow = new CQuarnUserFlow();
    m_pTradingDayFlow = new CQuarnUserFlow();
    if (m_pDialogRspFlow->TryOpen("DialogRsp", m_FlowPath.c_str(), false, &m_FlowFailure) ==
            CQuarnUserFlow::FLOW_OPENED &&
        m_pQueryRspFlow->TryOpen("QueryRsp", m_FlowPath.c_str(), false, &m_FlowFailure) == CQuarnUserFlow::FLOW_OPENED)
        m_pTradingDayFlow->TryOpen("TradingDay", m_FlowPath.c_str(), true, &m_FlowFailure);

    m_mapSubscriber[1] = new CQuarnWevoUserSubscriber(m_pDialogRspFlow, 1, owner);
    m_pQuerySubscriber = new CQuarnWevoUserSubscriber(m_pQueryRspFlow, 4, owner);
    m_mapSubscriber[4] = m_pQuerySubscriber;
}

CTopicSubscriptions::~CTopicSubscriptions()
{
    for (auto& entry : m_mapSubscriber)
        delete entry.second;
    m_mapSubscriber.clear();
    delete m_pDialogRspFlow;
    delete m_pQueryRspFlow;
    delete m_pPrivateFlow;
    delete m_pPublicFlow;
    delete m_pTradingDayFlow;
}

uint16_t CTopicSubscriptions::GetTradingDayPhase() const
{
    return m_pTradingDayFlow->GetCommPhaseNo();
}

void CTopicSubscriptions::SetThrottleClock(CMonotonicClock* clock)
{
    m_pThrottleClock = clock;
    CMutexGuard guard(&m_mutex);
    for (auto& entry : m_mapSubscriber)
        entry.second->SetClock(clock);
}

void CTopicSubscriptions::SubscribePrivate(int resumeType)
{
    Subscribe(2, &m_pPrivateFlow, "Private", resumeType);
}

void CTopicSubscriptions::SubscribePublic(int resumeType)
{
    Subscribe(3, &m_pPublicFlow, "Public", resumeType);
}

void CTopicSubscriptions::Subscribe(uint16_t topic, CQuarnUserFlow** flow, const char* flowName, int resumeType)
{
    // One subscription at a time. The topic's flow is made, its file opened
    // and its phase written outside the map's mutex: a login (which takes
    // the map's mutex) never waits on the file.
    CMutexGuard subscribing(&m_subscribeMutex);
    bool inMemoryOnly;
    {
        CMutexGuard guard(&m_mutex);
        // Subscribed before: the flow is in the map already, its file open
        // on its day; only the resume type is taken.
        if (*flow != nullptr) {
            SetSubscriber(topic, *flow, resumeType);
            return;
        }
        inMemoryOnly = m_bCountsInMemoryOnly;
    }
    CQuarnUserFlow* opened = NewTopicFlow(topic);
    if (!inMemoryOnly)
        opened->Open(flowName, m_FlowPath.c_str(), true);
    // A kept count that no login could ask for is reset here, before the
    // phase is taken.
    opened->GetResumeCount();
    for (;;) {
        // A count kept from another trading day than the local one (the
        // topic was not followed when the day changed) does not belong to
        // this day: it restarts at 0, as the day change would have made it.
        uint16_t day = m_pTradingDayFlow->GetCommPhaseNo();
        if (day != 0)
            opened->SetCommPhaseNo(day);
        // The flow and its subscriber join the map together, on the day
        // they were given: a day change sets the trading day flow's phase
        // before it takes the map's flows, so a day still the same here is
        // either the new one or one whose change will find the flow in the
        // map. A day changed meanwhile is given again.
        CMutexGuard guard(&m_mutex);
        if (m_pTradingDayFlow->GetCommPhaseNo() != day)
            continue;
        *flow = opened;
        SetSubscriber(topic, opened, resumeType);
        return;
    }
}

void CTopicSubscriptions::SetSubscriber(uint16_t topic, CQuarnUserFlow* flow, int resumeType)
{
    auto it = m_mapSubscriber.find(topic);
    if (it == m_mapSubscriber.end())
        it =
            m_mapSubscriber.emplace(topic, new CQuarnWevoUserSubscriber(flow, topic, m_pOwner, m_pThrottleClock)).first;
    it->second->SetResumeType(resumeType);
}

CQuarnUserFlow* CTopicSubscriptions::NewTopicFlow(uint16_t)
{
    return new CQuarnUserFlow();
}

CQuarnWevoUserSubscriber* CTopicSubscriptions::GetQuerySubscriber()
{
    return m_pQuerySubscriber;
}

std::vector<CWEVOSubscriber*> CTopicSubscriptions::FollowOn()
{
    std::vector<CWEVOSubscriber*> subscribers;
    CMutexGuard guard(&m_mutex);
    m_SessionTopics.clear();
    for (auto& entry : m_mapSubscriber) {
        subscribers.push_back(entry.second);
        m_SessionTopics.insert(entry.first);
    }
    return subscribers;
}

void CTopicSubscriptions::ResetThrottles()
{
    CMutexGuard guard(&m_mutex);
    for (uint16_t topic : {uint16_t(1), uint16_t(4)}) {
        auto it = m_mapSubscriber.find(topic);
        if (it != m_mapSubscriber.end())
            it->second->ResetThrottle();
    }
}

CQuarnUserFlow* CTopicSubscriptions::GetTopicFlow(uint16_t topic) const
{
    switch (topic) {
    case 1:
        return m_pDialogRspFlow;
    case 2:
        return m_pPrivateFlow;
    case 3:
        return m_pPublicFlow;
    default:
        return m_pQueryRspFlow;
    }
}

int CTopicSubscriptions::AddResumePoints(CWEVOPackage* login, CSession* session)
{
    int rc = 0;
    std::vector<CQuarnWevoUserSubscriber*> joining;
    {
        CMutexGuard guard(&m_mutex);
        for (auto& entry : m_mapSubscriber) {
            // A topic subscribed since the session was built joins it with
            // this login, which names it.
            if (session != nullptr && m_SessionTopics.insert(entry.first).second)
                joining.push_back(entry.second);
            CZEBDisseminationField dissemination;
            memset(&dissemination, 0, sizeof(dissemination));
            dissemination.SequenceSeries = static_cast<int16_t>(entry.first);
            switch (entry.second->GetResumeType()) {
            case CQuarnWevoUserSubscriber::RESUME_RESTART:
                dissemination.SequenceNo = 0;
                break;
            case CQuarnWevoUserSubscriber::RESUME_QUICK:
                dissemination.SequenceNo = -1;
                break;
            default:
                dissemination.SequenceNo = GetTopicFlow(entry.first)->GetResumeCount();
                break;
            }
            if (login->AddStruct(&g_CZEBDisseminationFieldDescribe, &dissemination) < 0)
                rc = -1;
        }
    }
    // Followed before the login goes out, so before the front can send
    // anything on the topic; outside the map's mutex, as in FollowOn.
    for (CQuarnWevoUserSubscriber* subscriber : joining)
        static_cast<CWEVOSession*>(session)->Subscribe(subscriber);
    return rc;
}

void CTopicSubscriptions::SetQueryLimit(uint32_t perSecond)
{
    CMutexGuard guard(&m_mutex);
    auto it = m_mapSubscriber.find(4);
    if (it != m_mapSubscriber.end())
        it->second->SetQueryLimitPerSecond(perSecond);
}

bool CTopicSubscriptions::IsUnfollowedTopic(uint16_t series)
{
    // Unsequenced packages (series 0) are most of what comes here: they
    // take no lock.
    if (series == 0)
        return false;
    CMutexGuard guard(&m_mutex);
    return m_mapSubscriber.find(series) != m_mapSubscriber.end();
}

void CTopicSubscriptions::ChangeTradingDay(uint16_t phase)
{
    // The trading day first: a subscription that joins the map after the
    // flows are taken below has read this day (see Subscribe).
    m_pTradingDayFlow->SetCommPhaseNo(phase);
    // The flows of the subscribed topics (but the dialog's and the query's)
    // are taken under the map's mutex, and their files written outside it.
    std::vector<CFlow*> flows;
    {
        CMutexGuard guard(&m_mutex);
        for (auto& entry : m_mapSubscriber)
            if (entry.first != 1 && entry.first != 4 && entry.second->GetFlow() != nullptr)
                flows.push_back(entry.second->GetFlow());
    }
    for (CFlow* flow : flows)
        flow->SetCommPhaseNo(phase);
}

void CTopicSubscriptions::TruncateFlows(CWEVOPackage* package)
{
    CFieldSetIterator it;
    it.InitFiltered(package->Address(), package->Address() + package->Length(), &g_CZEBDisseminationFieldDescribe);
    // Each subscribed topic's flow and its count, taken under the map's
    // mutex; the files are written outside it. A flow joins the map with its
    // file opened and its day set, and its subscription never writes it
    // after: one that joins meanwhile is a topic this dissemination's login
    // did not name, which the next login names with its count.
    std::vector<std::pair<CFlow*, int>> counts;
    {
        CMutexGuard guard(&m_mutex);
        while (it.HasCurrent()) {
            CZEBDisseminationField entry;
            memset(&entry, 0, sizeof(entry));
            it.Retrieve(&entry);
            it.Next();
            auto sub = m_mapSubscriber.find(static_cast<uint16_t>(entry.SequenceSeries));
            // A negative count is no count: the entry is skipped.
            if (entry.SequenceNo >= 0 && sub != m_mapSubscriber.end() && sub->second->GetFlow() != nullptr)
                counts.emplace_back(sub->second->GetFlow(), entry.SequenceNo);
        }
    }
    for (const auto& count : counts)
        count.first->Truncate(count.second);
}

void CTopicSubscriptions::ForEachFlow(void (CQuarnUserFlow::*operation)())
{
    // The private and public flows are made and opened on the callers'
    // threads, outside the map's mutex, and put in their place under it;
    // once there, each lives as long as this object. The operation (a
    // file's look and write) runs outside the map's mutex: a caller's thread
    // that takes it (a subscription, a login) never waits on a file.
    std::array<CQuarnUserFlow*, 5> flows;
    {
        CMutexGuard guard(&m_mutex);
        flows = {m_pDialogRspFlow, m_pQueryRspFlow, m_pPrivateFlow, m_pPublicFlow, m_pTradingDayFlow};
    }
    for (CQuarnUserFlow* flow : flows)
        if (flow != nullptr)
            (flow->*operation)();
}

void CTopicSubscriptions::SaveCounts()
{
    ForEachFlow(&CQuarnUserFlow::SaveCount);
}

void CTopicSubscriptions::WriteCounts()
{
    ForEachFlow(&CQuarnUserFlow::WriteCount);
}

void CTopicSubscriptions::InspectFlowFiles()
{
    ForEachFlow(&CQuarnUserFlow::InspectFile);
}

void CTopicSubscriptions::KeepCountsInMemoryOnly()
{
    {
        CMutexGuard guard(&m_mutex);
        m_bCountsInMemoryOnly = true;
    }
    ForEachFlow(&CQuarnUserFlow::KeepInMemoryOnly);
}
