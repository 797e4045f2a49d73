#ifndef KQ_NETWORK_CSOCKETINIT_H
#define KQ_NETWORK_CSOCKETINIT_H

// Process start-up for sockets: raises the open-file limit to 2048 when it
// is lower (never lowers it) on Linux, starts Winsock on Windows. Created
// once, before any networking object.
// Thread: made once while the library loads, before any other thread.
class CSocketInit
{
public:
    CSocketInit();
    virtual ~CSocketInit();
    CSocketInit(const CSocketInit&) = delete;
    CSocketInit& operator=(const CSocketInit&) = delete;
};

// Wanted open-file limit.
const int kSocketInitMaxFiles = 2048;

extern CSocketInit g_SocketInit;

#endif
