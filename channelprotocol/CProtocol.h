#ifndef KQ_CHANNELPROTOCOL_CPROTOCOL_H
#define KQ_CHANNELPROTOCOL_CPROTOCOL_H

#include "channelprotocol/CProtocolCallback.h"
#include "datastruct/CPackage.h"
#include "event/CEventHandler.h"

#include <vector>

class CMutex;
class CPackage;
class CReactor;

// One layer of a protocol stack. A layer is attached above one lower layer
// under an active id; received bytes come up through OnRecvPackage, are cut
// into units with the receive package's ValidPackage and routed to the upper
// layer attached under the unit's active id (else to the default receiver);
// sends go down through Send, each layer writing its header into the room
// reserved in front of the package's data.
//
// Results: ValidPackage gives a unit's length, -1 for an incomplete unit
// and below -1 for an invalid one; a negative HandlePackage result stops the
// processing and leaves the unit unconsumed.
//
// Send lock: every layer of a stack shares the send lock of the channel
// protocol at its bottom (taken over when attaching). Send holds it for the
// whole way down, so sends through one stack are serialised whichever
// thread makes them. It is a recursive mutex; never wait for the reactor
// thread while holding it.
// Thread: receipt and timers on the reactor's thread; Send on any thread under the stack's send lock; the stack is
// built before it runs.
class CProtocol : public CProtocolCallback, public CEventHandler
{
public:
    // The layer owns the two packages (one reference each, dropped with
    // CPackage::Release); either may be null.
    CProtocol(CReactor* reactor, int headerReserve, CPackage* recvPackage, CPackage* sendPackage);
    ~CProtocol() override;
    CProtocol(const CProtocol&) = delete;
    CProtocol& operator=(const CProtocol&) = delete;

    int OnRecvPackage(CPackage* package, CProtocol* sender) override;
    virtual void AttachLower(CProtocol* lower, int activeId);
    virtual void DetachLower(CProtocol* lower);
    // Writes this layer's header and pushes into every lower layer; 0 or the
    // first negative result. upper: the layer that asked, null for the owner.
    virtual int Send(CPackage* package, CProtocol* upper);
    // One complete unit of this layer; default: route by its active id.
    virtual int HandlePackage(CPackage* unit);
    // An invalid unit was met; default: nothing, 0.
    virtual int OnRecvErrorPackage(CPackage* package);
    // Called by an upper layer: view the package with the send package and
    // Send it on.
    virtual int Push(CPackage* package, CProtocol* upper);
    // Default: the package's own MakePackage.
    virtual int MakePackage(CPackage* package, CProtocol* upper);

    int GetActiveID() const { return m_nActiveID; }
    int GetHeaderReserve() const { return m_nHeaderReserve; }
    void SetDefaultReceiver(CProtocolCallback* receiver)
    {
        m_pDefaultReceiver = receiver;
        ForgetRoute();
    }
    void SetEventTarget(CEventHandler* target) { m_pEventTarget = target; }
    CEventHandler* GetEventTarget() const { return m_pEventTarget; }
    CMutex* GetSendMutex() const { return m_pSendMutex; }

    const std::vector<CProtocol*>& GetLowers() const { return m_lowers; }
    CProtocol* GetFirstUpper() const { return m_pFirstUpper; }
    CProtocol* GetNextUpper() const { return m_pNextUpper; }

protected:
    // The units of a received package, one after the other: each is cut
    // with valid(unit) (ValidPackage's results), handed to handle(unit) and
    // popped from the package. The receive package shares the buffer of the
    // received bytes: it takes a reference when the buffer differs from the
    // one it holds and keeps it after the walk (until the next walk over
    // other bytes, an invalid unit, or the layer's end), so that over the
    // same buffer a unit only moves its two pointers. A layer whose receive
    // package and handling are fixed passes direct calls, so a unit costs
    // no call through the tables.
    template <class P, class V, class H>
    int ReceiveUnits(CPackage* package, P* unit, V&& valid, H&& handle);
    // HandlePackage's routing for a unit whose active id the caller read.
    // The receiver of the last id routed is remembered (units come in long
    // runs of one id), so a unit of that id is handed on without a walk over
    // the uppers.
    int RouteUnit(CPackage* unit, int activeId)
    {
        if (m_pRouteTarget != nullptr && activeId == m_nRouteID)
            return m_pRouteTarget->OnRecvPackage(unit, this);
        return RouteUnitLookingUp(unit, activeId);
    }
    // The walk over the uppers (else the default receiver), remembered.
    int RouteUnitLookingUp(CPackage* unit, int activeId);
    // The remembered receiver no longer holds: an upper was attached or
    // detached, an upper's id changed, or the default receiver changed.
    void ForgetRoute() { m_pRouteTarget = nullptr; }

    // Sends the event to the event target synchronously (when there is one),
    // with this protocol as pointer parameter.
    void NotifyEventTarget(int eventId, int param);
    // The stack's send lock (recursive), when the layer has one.
    void LockSend();
    void UnlockSend();

    CPackage* m_pRecvPackage; // one reference, released in the destructor
    CPackage* m_pSendPackage; // one reference, released in the destructor
    std::vector<CProtocol*> m_lowers;
    CProtocol* m_pFirstUpper; // borrowed: attached layers belong to their sessions
    CProtocol* m_pNextUpper;  // borrowed, as m_pFirstUpper
    int m_nHeaderReserve;
    int m_nActiveID;
    CProtocolCallback* m_pDefaultReceiver; // borrowed: the owner of the stack
    CEventHandler* m_pEventTarget;         // borrowed: the session above, or null
    CMutex* m_pSendMutex;                   // borrowed: the mutex of the channel protocol at the bottom
    // The last route taken to a receiver (reactor thread, as the walk): its
    // id and its receiver, null when none is remembered.
    int m_nRouteID;
    CProtocolCallback* m_pRouteTarget;
};

template <class P, class V, class H>
int CProtocol::ReceiveUnits(CPackage* package, P* unit, V&& valid, H&& handle)
{
    int result = 0;
    if (unit == nullptr)
        return 0;
    for (;;) {
        // Read before the unit is laid over them: the window is known to be
        // non-empty, and the unit's length is checked against it.
        char* head = package->Address();
        int held = package->Length();
        if (held <= 0)
            break;
        if (unit->GetBuffer() != package->GetBuffer())
            unit->Attach(package);
        unit->SetData(head, held);
        int n = valid(unit);
        if (n < -1) {
            unit->Detach();
            OnRecvErrorPackage(package);
            return n;
        }
        // A unit must be at least one byte and lie within what is held;
        // anything else is treated as incomplete rather than looped on.
        if (n <= 0 || n > held)
            break;
        result = handle(unit);
        if (result < 0)
            break;
        package->Pop(n);
    }
    return result;
}

#endif
