#ifndef KQ_CHANNELPROTOCOL_CCHANNELPROTOCOL_H
#define KQ_CHANNELPROTOCOL_CCHANNELPROTOCOL_H

#include "channelprotocol/CProtocol.h"
#include "channelprotocol/CChannelPackage.h"
#include "datastruct/CCacheList.h"
#include "platform/CMutex.h"

#include <cstdint>

class CChannel;
class CReadListener;

// Events the channel protocol sends to its event target (the session).
const int EVENT_CHANNEL_READ_FAILED = 0x1001;
const int EVENT_CHANNEL_WRITE_FAILED = 0x1002;
// Flush timer of a stream channel protocol (every 1000 ms).
const int TIMER_CHANNEL_FLUSH = 1;
const int kChannelFlushInterval = 1000;
// Bounds of the work per reactor event.
const int kChannelMaxReadPasses = 8;
const int kChannelMaxFlushWrites = 8;
const int kChannelMaxWriteChunk = 8192;
const int kChannelMinCacheBlock = 20000;

// Bottom of every stack: owns the receive buffer and the send cache of one
// channel (not owned). Push, Flush and GetIds run under its mutex, which is
// also the send lock of the whole stack; HandleInput runs on the reactor
// thread only. A stream channel may read through a larger receive buffer
// than the largest package (readBufferSize, 0: maxPackage), so that one
// read brings in many small units.
// Thread: HandleInput on the reactor's thread; Push, Flush and GetIds on any thread under its mutex.
class CChannelProtocol : public CProtocol
{
public:
    CChannelProtocol(CReactor* reactor, CChannel* channel, int maxPackage, int readBufferSize = 0);
    ~CChannelProtocol() override;

    // Stream: cache the bytes and try to write them (0 whatever the write
    // gave); datagram: one write, 0 when whole, else -1.
    int Push(CPackage* package, CProtocol* upper) override;

    int HandleInput() override;
    int HandleOutput() override;
    void OnTimer(int timerId) override;
    void GetIds(int* readId, int* writeId) override;

    // Writes cached bytes (at most 8 writes of at most 8192 bytes); 0 or the
    // negative write result, after EVENT_CHANNEL_WRITE_FAILED has been sent.
    int Flush();
    // The same without the lock and without the event.
    int FlushUnlocked();

    // Told after each read's units have been handed up (null: nobody).
    // Set before the reactor serves the protocol.
    void SetReadListener(CReadListener* listener) { m_pReadListener = listener; }

    CChannel* GetChannel() const { return m_pChannel; }
    CMutex* GetMutex() { return &m_mutex; }
    CChannelPackage* GetChannelPackage() { return &m_channelPackage; }
    int GetMaxPackage() const { return m_nMaxPackage; }
    bool IsCacheEmpty();
    // The send cache itself (checks of what written bytes left behind);
    // under the mutex, or with no sender.
    const CCacheList* GetCacheList() const { return &m_cacheList; }
    // Bytes of the stream so far: handed to this layer, and written to the
    // channel. A package's bytes are all written once the written count
    // reaches the queued count read just after its push (under the mutex).
    uint64_t GetBytesQueued();
    uint64_t GetBytesWritten();

private:
    CMutex m_mutex;
    CChannel* m_pChannel; // borrowed: owned by the session
    int m_nMaxPackage;
    CCacheList m_cacheList;
    CChannelPackage m_channelPackage;
    CReadListener* m_pReadListener; // borrowed: the session above
    // Under the mutex.
    uint64_t m_nBytesQueued;
    uint64_t m_nBytesWritten;
};

#endif
