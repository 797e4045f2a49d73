#ifndef KQ_TESTS_SUPPORT_RECORDINGUDPSESSIONCALLBACK_H
#define KQ_TESTS_SUPPORT_RECORDINGUDPSESSIONCALLBACK_H

// Test kit: a peer-to-peer UDP session callback that records the reasons of
// disconnections (safe to read from another thread).

#include "ptopudpchannelprotocol/CPTOPUdpSessionCallback.h"
#include "support/EventRecorder.h"

#include <vector>

namespace kqtest {

class RecordingUdpSessionCallback : public CPTOPUdpSessionCallback
{
public:
    void OnSessionConnected(CPTOPUdpSession*) override {}
    void OnSessionDisconnected(CPTOPUdpSession*, int reason) override { m_reasons.Add(reason); }
    void OnSessionWarning(CPTOPUdpSession*, int, int) override {}
    std::vector<int> Reasons() { return m_reasons.Snapshot(); }

private:
    EventRecorder<int> m_reasons;
};

} // namespace kqtest

#endif
