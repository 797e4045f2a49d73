#ifndef KQ_CHANNELPROTOCOL_CREADLISTENER_H
#define KQ_CHANNELPROTOCOL_CREADLISTENER_H

// Told each time a channel protocol has handed up the stack everything one
// read of its channel brought (every complete unit): a receiver that keeps
// work back while units arrive (writing a count to a file) does it then.
// Thread: called on the channel protocol's reactor thread.
class CReadListener
{
public:
    virtual ~CReadListener() {}
    virtual void OnReadHandled() = 0;
};

#endif
