#include "support/CDroppingFront.h"

#include "platform/SocketApi.h"

namespace kqtest {

namespace {

// No XMP header, compression unit or TLS record starts like this.
const unsigned char kGarbage[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x17, 0x42, 0x99,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x17, 0x42, 0x99};

} // namespace

CDroppingFront::CDroppingFront(TKind kind)
    : m_kind(kind), m_listener(CLoopbackListener::LISTENING, false, 64), m_nConnections(0), m_bStop(false)
{
    m_thread = std::thread([this] { Run(); });
}

CDroppingFront::~CDroppingFront()
{
    m_bStop.store(true);
    m_thread.join();
    CloseFinished(true);
}

void CDroppingFront::Run()
{
    while (!m_bStop.load()) {
        // Short waits, so the destructor is not held up.
        int fd = m_listener.Accept(5);
        CloseFinished(false);
        if (fd < 0)
            continue;
        m_nConnections.fetch_add(1);
        if (m_kind == CLOSE) {
            CloseSocket(fd);
            continue;
        }
        (void)SocketSend(fd, kGarbage, sizeof(kGarbage), 0);
        m_open.push_back(fd);
    }
}

void CDroppingFront::CloseFinished(bool all)
{
    std::vector<int> still;
    for (int fd : m_open) {
        char buffer[4096];
        TSocketWait pfd = {fd, kSocketReadable, 0};
        bool finished = all;
        // Whatever the client sent is read and dropped; its end closed
        // (or reset) ends the connection here too.
        while (!finished && SocketWait(&pfd, 1, 0) > 0) {
            ssize_t got = SocketRecv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
                finished = true;
        }
        if (finished)
            CloseSocket(fd);
        else
            still.push_back(fd);
    }
    m_open.swap(still);
}

} // namespace kqtest
