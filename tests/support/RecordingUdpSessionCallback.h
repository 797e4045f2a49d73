#ifndef KQ_TESTS_SUPPORT_RECORDINGUDPSESSIONCALLBACK_H
#define KQ_TESTS_SUPPORT_RECORDINGUDPSESSIONCALLBACK_H

// Test kit: a peer-to-peer UDP session callback that records the reasons of
// disconnections (safe to read from another thread).

#include "ptopudpchannelprotocol/CPTOPUdpSessionCallback.h"

#include <mutex>
#include <vector>

namespace kqtest {

class RecordingUdpSessionCallback : public CPTOPUdpSessionCallback
{
public:
    void OnSessionConnected(CPTOPUdpSession*) override {}
    void OnSessionDisconnected(CPTOPUdpSession*, int reason) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reasons.push_back(reason);
    }
    void OnSessionWarning(CPTOPUdpSession*, int, int) override {}
    std::vector<int> Reasons()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reasons;
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_reasons;
};

} // namespace kqtest

#endif
