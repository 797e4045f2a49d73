#ifndef KQ_NSPROTOCOL_TNSFRONT_H
#define KQ_NSPROTOCOL_TNSFRONT_H

// One front named by a name server.
// Thread: plain data; the thread that reads the reply.
struct TNsFront
{
    int groupType;             // kind of the group it came in
    bool ipv6;                 // group type 3 and above
    unsigned char address[16]; // 4 bytes (IPv4) or 16 (IPv6), network order
    int port;                  // 0-65535
};

#endif
