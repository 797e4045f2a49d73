#ifndef KQ_NETWORK_TFRONTENTRY_H
#define KQ_NETWORK_TFRONTENTRY_H

#include "network/CServiceName.h"

class CChannel;

// One registered front: its parsed address and the channel currently open
// to it (not owned). A front with a channel is not connected again until
// that channel is reported closed.
// Thread: under its connecter manager's m_frontsMutex.
struct TFrontEntry
{
    explicit TFrontEntry(const char* address) : serviceName(address), pChannel(nullptr) {}

    CServiceName serviceName;
    CChannel* pChannel;
};

#endif
