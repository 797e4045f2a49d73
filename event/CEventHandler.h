#ifndef KQ_EVENT_CEVENTHANDLER_H
#define KQ_EVENT_CEVENTHANDLER_H

class CReactor;

// Base of every protocol, session, connecter and receiver. HandleInput,
// HandleOutput, OnTimer and HandleEvent run only on the reactor's thread.
// Thread: the handlers and the timer calls on the reactor's thread; PostEvent and SendEvent on any thread.
class CEventHandler
{
public:
    explicit CEventHandler(CReactor* reactor) : m_pReactor(reactor) {}
    // Kills every timer of the handler, removes it from the reactor's
    // handler list and retargets its queued events to the dispatcher.
    virtual ~CEventHandler();
    // A handler is registered with its reactor by address: never copied.
    CEventHandler(const CEventHandler&) = delete;
    CEventHandler& operator=(const CEventHandler&) = delete;

    virtual int HandleInput() { return 0; }
    virtual int HandleOutput() { return 0; }
    virtual void OnTimer(int timerId) { (void)timerId; }
    virtual int HandleEvent(int eventId, int dwParam, void* pParam)
    {
        (void)eventId;
        (void)dwParam;
        (void)pParam;
        return 0;
    }
    // Read and write descriptors: above 0 polled, below 0 served every step,
    // 0 nothing. A handler registered for input and output writes both.
    virtual void GetIds(int* readId, int* writeId)
    {
        (void)readId;
        (void)writeId;
    }

    // Periodic timer of elapse ms; replaces a timer of the same id (id 0
    // removes every other timer of the handler first).
    void SetTimer(int timerId, int elapse);
    // Removes the handler's timers with this id, all of them for id 0.
    void KillTimer(int timerId);
    bool PostEvent(int eventId, int dwParam, void* pParam);
    int SendEvent(int eventId, int dwParam, void* pParam);

    CReactor* GetReactor() const { return m_pReactor; }

protected:
    CReactor* m_pReactor; // borrowed: the reactor outlives its handlers
};

#endif
