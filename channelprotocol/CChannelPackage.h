#ifndef KQ_CHANNELPROTOCOL_CCHANNELPACKAGE_H
#define KQ_CHANNELPROTOCOL_CCHANNELPACKAGE_H

#include "datastruct/CPackage.h"

class CChannel;

// Receive buffer of a channel protocol: exactly size bytes, no reserve.
// Keeps the bytes read and not yet consumed by the layers above.
// Thread: one thread at a time: the reactor's thread that reads the channel.
class CChannelPackage : public CPackage
{
public:
    explicit CChannelPackage(int size);

    // Stream channel: moves the unconsumed bytes to the buffer start and
    // reads behind them; datagram channel: discards what is held and reads
    // into the whole buffer. Returns the channel read's result (bytes read,
    // 0 for nothing, negative for failure). A stream buffer that is full
    // reads nothing and answers -1 (a unit that can never complete).
    // asked (optional): the room offered to the channel's read.
    int ReadFromChannel(CChannel* channel, int* asked = nullptr);
};

#endif
