#ifndef KQ_USERAPI_SE_CTOPICSUBSCRIPTIONS_H
#define KQ_USERAPI_SE_CTOPICSUBSCRIPTIONS_H

#include "platform/CMutex.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class CMonotonicClock;
class CQuarnUserFlow;
class CQuarnWevoUserApiImplBase;
class CQuarnWevoUserSubscriber;
class CSession;
class CWEVOPackage;
class CWEVOSubscriber;

// The topics the API object follows: a subscriber per topic with its local
// flow file (dialog and query answers, private and public topics), the
// trading day flow, the topics the current session follows, and what the
// login tells the front about them.
// Thread: subscriptions on application threads, packages and sessions on the reactor thread; the map under m_mutex,
// which is never held across a flow file's open, look or write, but for the rare reset of a count no front can
// resume from, written by the login that meets it (CQuarnUserFlow::GetResumeCount, in AddResumePoints).
class CTopicSubscriptions
{
public:
    // Opens the dialog, query and trading day flows in the flow path; a
    // flow that cannot be opened is said in GetFlowFailure.
    CTopicSubscriptions(const char* flowPath, CQuarnWevoUserApiImplBase* owner);
    virtual ~CTopicSubscriptions();
    CTopicSubscriptions(const CTopicSubscriptions&) = delete;
    CTopicSubscriptions& operator=(const CTopicSubscriptions&) = delete;

    // Why a flow file of the flow path could not be opened; empty when all
    // were.
    const std::string& GetFlowFailure() const { return m_FlowFailure; }
    // The phase of the trading day flow (its day number).
    uint16_t GetTradingDayPhase() const;
    // The clock of the query throttle (null: the process-wide one), before Init.
    void SetThrottleClock(CMonotonicClock* clock);

    // Subscribes the private (2) or public (3) topic, opening its flow. Made
    // at any moment, a day change included, the flow joins on the local
    // trading day and its count, as one subscribed before Init would.
    void SubscribePrivate(int resumeType);
    void SubscribePublic(int resumeType);

    // The query topic's subscriber, which throttles queries. Made with the
    // object and never replaced: a query takes no mutex of this object on
    // its way (the reactor holds none across a file's write either).
    CQuarnWevoUserSubscriber* GetQuerySubscriber();
    // The subscribers a new session follows: every topic subscribed now
    // (reactor thread; one subscribed later joins with a login, see
    // AddResumePoints). They are subscribed on the session outside the
    // map's mutex, which is held over the map alone (the subscribe takes
    // the session's end-point lock); subscribers live as long as the
    // object, so the list stays good.
    std::vector<CWEVOSubscriber*> FollowOn();
    // No query outstanding at a new connection.
    void ResetThrottles();
    // The resume point of every topic subscribed now, added to the login
    // package that goes out on the session (the current one, which the
    // caller keeps from ending: request mutex held). A topic subscribed
    // since the session was built is followed on it first, so that what
    // the front sends on it from this login on is checked and counted.
    // -1 when an entry could not be added.
    int AddResumePoints(CWEVOPackage* login, CSession* session);
    // The front's query limit per second, from its login answer.
    void SetQueryLimit(uint32_t perSecond);
    // Whether a package of this series that no subscribe end point took
    // belongs to a topic the object subscribes: one subscribed after the
    // session's last login, which the session does not follow and no login
    // on it named. Such a package is dropped, neither delivered nor
    // counted: delivered, it would be counted nowhere, and the next login,
    // which names the topic, would resume from before it and bring it
    // again. Reactor thread.
    bool IsUnfollowedTopic(uint16_t series);
    // A new trading day: the trading day flow, then the private and public
    // flows, restart their counts in its phase.
    void ChangeTradingDay(uint16_t phase);
    // A dissemination package: each topic's flow cut back to its count.
    void TruncateFlows(CWEVOPackage* package);
    // Every flow writes what it counted since its last write (reactor
    // thread, once the packages of a read have been delivered).
    void SaveCounts();
    // Every flow writes its count, whatever it counted (reactor thread, a
    // session lost).
    void WriteCounts();
    // Every flow looks at its file and its header (reactor thread, now and
    // then).
    void InspectFlowFiles();
    // From now on the counts are kept in memory only, without files (a
    // benchmark's comparison); before Init.
    void KeepCountsInMemoryOnly();

protected:
    // Makes a private (2) or public (3) topic's flow, not yet opened (a test
    // makes one whose file writes it holds).
    virtual CQuarnUserFlow* NewTopicFlow(uint16_t topic);

private:
    void Subscribe(uint16_t topic, CQuarnUserFlow** flow, const char* flowName, int resumeType);
    // The topic's subscriber, on flow, made when the map has none, takes
    // the resume type (the map's mutex held).
    void SetSubscriber(uint16_t topic, CQuarnUserFlow* flow, int resumeType);
    // The local flow of a subscribed topic (m_mutex held).
    CQuarnUserFlow* GetTopicFlow(uint16_t topic) const;
    // Runs the operation on every flow made so far, outside m_mutex.
    void ForEachFlow(void (CQuarnUserFlow::*operation)());

    CQuarnWevoUserApiImplBase* m_pOwner;
    // One subscription at a time (a topic's flow made, its file opened, its
    // day written): taken by Subscribe alone, before the map's mutex.
    CMutex m_subscribeMutex;
    // Guards the subscriber map (changed on the caller's threads, read on
    // the reactor thread).
    CMutex m_mutex;
    std::map<uint16_t, CQuarnWevoUserSubscriber*> m_mapSubscriber;
    // The topics the session built last follows (guarded by m_mutex): those
    // subscribed when it was built, and those its logins named since.
    std::set<uint16_t> m_SessionTopics;
    CQuarnUserFlow* m_pDialogRspFlow;
    CQuarnUserFlow* m_pQueryRspFlow;
    CQuarnUserFlow* m_pPrivateFlow;
    CQuarnUserFlow* m_pPublicFlow;
    CQuarnUserFlow* m_pTradingDayFlow;
    // The query topic's subscriber, also in the map (its entry never changes).
    CQuarnWevoUserSubscriber* m_pQuerySubscriber;
    std::string m_FlowPath;
    std::string m_FlowFailure;
    CMonotonicClock* m_pThrottleClock;
    // Flows opened later get no file (guarded by m_mutex).
    bool m_bCountsInMemoryOnly;
};

#endif
