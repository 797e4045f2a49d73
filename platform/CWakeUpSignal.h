#ifndef KQ_PLATFORM_CWAKEUPSIGNAL_H
#define KQ_PLATFORM_CWAKEUPSIGNAL_H

// What ends a reactor's wait from another thread: a descriptor the reactor
// waits on for reading among its sockets. Linux: an eventfd. Windows: the
// reading end of a connected loopback TCP socket pair (select waits on
// sockets only).
// Thread: Signal on any thread; Drain on the reactor's thread.
class CWakeUpSignal
{
public:
    CWakeUpSignal();
    ~CWakeUpSignal();
    CWakeUpSignal(const CWakeUpSignal&) = delete;
    CWakeUpSignal& operator=(const CWakeUpSignal&) = delete;

    // The descriptor to wait on for reading; -1 when none could be made
    // (the reactor then only times out).
    int ReadId() const { return m_nReadId; }
    // Any thread: makes ReadId readable.
    void Signal();
    // Reactor thread: takes back what Signal wrote.
    void Drain();

private:
    int m_nReadId;
    int m_nWriteId;
};

#endif
