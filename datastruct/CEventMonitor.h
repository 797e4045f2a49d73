#ifndef KQ_DATASTRUCT_CEVENTMONITOR_H
#define KQ_DATASTRUCT_CEVENTMONITOR_H

#include "datastruct/CMonitorIndex.h"

#include <string>

// Thread: immutable after construction (Report does nothing); any thread.
class CEventMonitor : public CMonitorIndex
{
public:
    CEventMonitor() {}
    void Report(void*) override {}

private:
    std::string m_name;
    std::string m_type;
    std::string m_text;
};

extern CEventMonitor g_EventMonitor;

#endif
