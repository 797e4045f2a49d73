#include "channelprotocol/CChannelProtocol.h"

#include "channelprotocol/CReadListener.h"
#include "platform/CMutexGuard.h"
#include "network/CChannel.h"

#include <algorithm>

namespace {

int ReadBufferSize(CChannel* channel, int maxPackage, int readBufferSize)
{
    if (channel == nullptr || channel->GetType() != CHANNEL_TYPE_STREAM)
        return maxPackage;
    return std::max(maxPackage, readBufferSize);
}

} // namespace

CChannelProtocol::CChannelProtocol(CReactor* reactor, CChannel* channel, int maxPackage, int readBufferSize)
    : CProtocol(reactor, 0, nullptr, nullptr), m_pChannel(channel), m_nMaxPackage(maxPackage),
      m_cacheList(std::max(maxPackage, kChannelMinCacheBlock)),
      m_channelPackage(ReadBufferSize(channel, maxPackage, readBufferSize)), m_pReadListener(nullptr),
      m_nBytesQueued(0), m_nBytesWritten(0)
{
    m_pSendMutex = &m_mutex;
    if (m_pChannel->GetType() == CHANNEL_TYPE_STREAM)
        SetTimer(TIMER_CHANNEL_FLUSH, kChannelFlushInterval);
}

CChannelProtocol::~CChannelProtocol()
{
    // Bytes still cached are discarded with the cache.
}

int CChannelProtocol::Push(CPackage* package, CProtocol* upper)
{
    (void)upper;
    CMutexGuard guard(&m_mutex);
    const char* data = package->Address();
    int length = package->Length();
    if (m_pChannel->GetType() != CHANNEL_TYPE_STREAM) {
        int written = m_pChannel->Write(length, data);
        if (written != length)
            return -1;
        m_nBytesQueued += static_cast<uint64_t>(length);
        m_nBytesWritten += static_cast<uint64_t>(length);
        return 0;
    }
    m_nBytesQueued += static_cast<uint64_t>(length);
    // A secret's bytes are wiped from the cache as they are written, and so
    // is everything cached until the cache has emptied.
    if (package->GetBuffer() != nullptr && package->GetBuffer()->HoldsSecret())
        m_cacheList.SetWipeOnRelease(true);
    // The cache stores a chunk whole in one block; a package longer than a
    // block goes in as several chunks.
    int blockSize = std::max(m_nMaxPackage, kChannelMinCacheBlock);
    while (length > 0) {
        int chunk = std::min(length, blockSize);
        m_cacheList.Append(data, chunk);
        data += chunk;
        length -= chunk;
    }
    FlushUnlocked();
    return 0;
}

int CChannelProtocol::Flush()
{
    m_mutex.Lock();
    int result = FlushUnlocked();
    m_mutex.Unlock();
    if (result < 0)
        NotifyEventTarget(EVENT_CHANNEL_WRITE_FAILED, 0);
    return result;
}

int CChannelProtocol::FlushUnlocked()
{
    if (!m_pChannel->CheckConnection())
        return 0;
    for (int i = 0; i < kChannelMaxFlushWrites; i++) {
        int length = kChannelMaxWriteChunk;
        void* data = m_cacheList.GetData(&length);
        if (data == nullptr || length <= 0)
            break;
        int written = m_pChannel->Write(length, static_cast<const char*>(data));
        if (written < 0)
            return written;
        m_cacheList.PopFront(written);
        m_nBytesWritten += static_cast<uint64_t>(written);
        if (written < length)
            break;
    }
    // Nothing secret is left to wipe once everything has been written.
    if (m_cacheList.IsWipeOnRelease() && m_cacheList.IsEmpty())
        m_cacheList.SetWipeOnRelease(false);
    return 0;
}

int CChannelProtocol::HandleInput()
{
    for (int i = 0; i < kChannelMaxReadPasses; i++) {
        int asked = 0;
        int r = m_channelPackage.ReadFromChannel(m_pChannel, &asked);
        if (r < 0) {
            NotifyEventTarget(EVENT_CHANNEL_READ_FAILED, 0);
            return -1;
        }
        // Nothing more in the transport: the bytes held were handled in the
        // pass before (each pass takes every complete unit), and the next
        // poll, or buffered input, brings this handler back. The first pass
        // handles them anyway (a unit refused in an earlier turn).
        if (r == 0 && i > 0)
            break;
        int h = HandlePackage(&m_channelPackage);
        // Everything the read brought has been handed up, whatever became
        // of it (a unit refused stays for the next pass).
        if (m_pReadListener != nullptr)
            m_pReadListener->OnReadHandled();
        if (h != 0)
            return h;
        if (r == 0)
            break;
        // A short read from a plain socket took all it had: another read
        // would only return nothing. The socket stays watched, so bytes
        // that arrive meanwhile bring this handler back.
        if (r < asked && m_pChannel->ShortReadDrains() && !m_pChannel->HasBufferedInput())
            break;
    }
    return 0;
}

int CChannelProtocol::HandleOutput()
{
    return Flush();
}

void CChannelProtocol::OnTimer(int timerId)
{
    (void)timerId;
    Flush();
}

void CChannelProtocol::GetIds(int* readId, int* writeId)
{
    CMutexGuard guard(&m_mutex);
    if (m_pChannel->IsAvailable()) {
        int id = m_pChannel->GetId();
        // Input held inside the transport: served every step until read.
        *readId = m_pChannel->HasBufferedInput() ? -id : id;
        *writeId = m_cacheList.IsEmpty() ? 0 : id;
    } else {
        *readId = 0;
        *writeId = 0;
    }
}

uint64_t CChannelProtocol::GetBytesQueued()
{
    CMutexGuard guard(&m_mutex);
    return m_nBytesQueued;
}

uint64_t CChannelProtocol::GetBytesWritten()
{
    CMutexGuard guard(&m_mutex);
    return m_nBytesWritten;
}

bool CChannelProtocol::IsCacheEmpty()
{
    CMutexGuard guard(&m_mutex);
    return m_cacheList.IsEmpty();
}
