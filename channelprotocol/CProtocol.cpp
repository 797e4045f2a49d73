/*
 * Links protocol layers into a stack and moves packages through it. AttachLower hangs this layer
 * at the end of a lower's chain of uppers and takes over its header reserve and send lock. Send
 * writes this layer's header and pushes the package into every lower, whose Push views it through
 * that lower's send package and sends it on. Receipt cuts units, and each unit goes to the upper
 * with its active id, with the last route remembered.
 */
#include "channelprotocol/CProtocol.h"

#include "datastruct/CPackage.h"
#include "platform/CMutex.h"

#include <algorithm>

CProtocol::CProtocol(CReactor* reactor, int headerReserve, CPackage* recvPackage, CPackage* sendPackage)
    : CEventHandler(reactor), m_pRecvPackage(recvPackage), m_pSendPackage(sendPackage), m_pFirstUpper(nullptr),
      m_pNextUpper(nullptr), m_nHeaderReserve(headerReserve), m_nActiveID(0), m_pDefaultReceiver(nullptr),
      m_pEventTarget(nullptr), m_pSendMutex(nullptr), m_nRouteID(0), m_pRouteTarget(nullptr)
{
}

CProtocol::~CProtocol()
{
    // DetachLower erases the lower it is handed from the list, so each pass shrinks the list until
    // it is empty.
    while (!m_lowers.empty())
        DetachLower(m_lowers.front());
    if (m_pRecvPackage != nullptr)
        m_pRecvPackage->Release();
    if (m_pSendPackage != nullptr)
        m_pSendPackage->Release();
}

void CProtocol::AttachLower(CProtocol* lower, int activeId)
{
    // Every lower this layer hangs under routes by its id, which may change
    // here: none of them may keep a route it remembered.
    for (size_t i = 0; i < m_lowers.size(); i++)
        m_lowers[i]->ForgetRoute();
    lower->ForgetRoute();
    m_nActiveID = activeId;
    // Reserves add up down the stack: a layer reserving 2 attached over one reserving 8 ends with
    // room for 10 header bytes.
    m_nHeaderReserve += lower->m_nHeaderReserve;
    // Only the first lock met is kept, so a layer shares the mutex of the stack it was first
    // attached to.
    if (m_pSendMutex == nullptr)
        m_pSendMutex = lower->m_pSendMutex;
    if (std::find(m_lowers.begin(), m_lowers.end(), lower) != m_lowers.end())
        return;
    m_lowers.push_back(lower);
    // This layer joins at the end of the lower's chain, so its link must end there. Earlier uppers
    // keep their order, so a lookup by id finds the first one attached.
    m_pNextUpper = nullptr;
    CProtocol** link = &lower->m_pFirstUpper;
    while (*link != nullptr)
        link = &(*link)->m_pNextUpper;
    *link = this;
}

void CProtocol::DetachLower(CProtocol* lower)
{
    std::vector<CProtocol*>::iterator it = std::find(m_lowers.begin(), m_lowers.end(), lower);
    if (it == m_lowers.end())
        return;
    m_lowers.erase(it);
    lower->ForgetRoute();
    for (CProtocol** link = &lower->m_pFirstUpper; *link != nullptr; link = &(*link)->m_pNextUpper) {
        // The upper is found by this layer's active id; the first upper in the chain with that id
        // is unlinked.
        if ((*link)->m_nActiveID == m_nActiveID) {
            CProtocol* found = *link;
            *link = found->m_pNextUpper;
            found->m_pNextUpper = nullptr;
            break;
        }
    }
}

int CProtocol::Send(CPackage* package, CProtocol* upper)
{
    // The mutex is recursive: each lower's Push comes back through Send and takes the same lock
    // again.
    LockSend();
    int result = MakePackage(package, upper);
    // A negative header result stops the send before any lower sees the package; 0 or a positive
    // result becomes 0.
    if (result >= 0) {
        result = 0;
        for (size_t i = 0; i < m_lowers.size(); i++) {
            int r = m_lowers[i]->Push(package, this);
            if (r < 0) {
                result = r;
                break;
            }
        }
    }
    UnlockSend();
    return result;
}

int CProtocol::Push(CPackage* package, CProtocol* upper)
{
    if (m_pSendPackage == nullptr)
        return Send(package, upper);
    LockSend();
    // The send package lays itself over the same buffer, so the lower's header is written in front
    // of this layer's header.
    m_pSendPackage->Attach(package);
    int result = Send(m_pSendPackage, upper);
    m_pSendPackage->Detach();
    UnlockSend();
    return result;
}

int CProtocol::MakePackage(CPackage* package, CProtocol* upper)
{
    (void)upper;
    return package->MakePackage();
}

int CProtocol::OnRecvPackage(CPackage* package, CProtocol* sender)
{
    (void)sender;
    // Both calls go through the tables here; layers with fixed packages pass direct calls instead.
    return ReceiveUnits(
        package, m_pRecvPackage, [](CPackage* unit) { return unit->ValidPackage(); },
        [this](CPackage* unit) { return HandlePackage(unit); });
}

int CProtocol::HandlePackage(CPackage* unit)
{
    return RouteUnit(unit, unit->GetActiveID());
}

int CProtocol::RouteUnitLookingUp(CPackage* unit, int id)
{
    CProtocolCallback* target = m_pDefaultReceiver;
    for (CProtocol* upper = m_pFirstUpper; upper != nullptr; upper = upper->m_pNextUpper) {
        if (upper->m_nActiveID == id) {
            target = upper;
            break;
        }
    }
    // A unit nobody takes is dropped (consumed); that route is not kept, as
    // such units are rare.
    if (target == nullptr)
        return 0;
    // A route is remembered only when a receiver was found.
    m_nRouteID = id;
    m_pRouteTarget = target;
    return target->OnRecvPackage(unit, this);
}

int CProtocol::OnRecvErrorPackage(CPackage* package)
{
    (void)package;
    return 0;
}

void CProtocol::NotifyEventTarget(int eventId, int param)
{
    if (m_pEventTarget != nullptr)
        m_pEventTarget->SendEvent(eventId, param, this);
}

void CProtocol::LockSend()
{
    if (m_pSendMutex != nullptr)
        m_pSendMutex->Lock();
}

void CProtocol::UnlockSend()
{
    if (m_pSendMutex != nullptr)
        m_pSendMutex->Unlock();
}
