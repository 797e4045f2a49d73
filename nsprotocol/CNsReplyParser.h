#ifndef KQ_NSPROTOCOL_CNSREPLYPARSER_H
#define KQ_NSPROTOCOL_CNSREPLYPARSER_H

#include "nsprotocol/CNsReplySink.h"
#include "nsprotocol/TNsFront.h"

#include <string>
#include <vector>

class CServiceName;

// Incremental reader of a name server's reply: groups of (1-byte signed
// type, 1-byte signed count, count entries), with no total length and no
// terminator. An entry is an IPv4 address and a little-endian port (6
// bytes) for types below 3, an IPv6 address and port (18 bytes) from 3 on.
// A count of 0x80 or above reads as negative: none.
//
// The reply is complete once the entries of a group are all read and no
// further group header follows in the bytes at hand. Only the unparsed
// tail (less than an entry or a group header) is kept between packages.
// Thread: one thread at a time: its factory's API reactor thread.
class CNsReplyParser
{
public:
    enum TResult
    {
        NS_REPLY_INCOMPLETE = 0, // more bytes are awaited
        NS_REPLY_COMPLETE = 1,   // the reply ended; later bytes are ignored
    };

    CNsReplyParser();

    // Forgets everything read (a new reply begins).
    void Reset();
    // Reads the bytes behind those held from earlier calls.
    int Feed(const char* data, int length, CNsReplySink* sink);

    bool HasStarted() const { return m_bStarted; }
    int GetHeldBytes() const { return static_cast<int>(m_held.size()); }

    // The front address text of an entry: "tcp://", "ssl://", "udp://",
    // "tcp6://" or "ssl6://" by group type, or, for a name server reached
    // through a proxy, the proxied form through that same proxy. Empty for
    // an entry that cannot go through the proxy (ProxySkipReason). A
    // proxied form holds the proxy's user and password, written
    // "user:password@": read back at its last '@' and at the user's first
    // ':', it gives the name server's own user and password (whose user
    // holds no ':') whatever '@' or ':' they hold. The caller wipes it once
    // used.
    static std::string FrontAddress(const TNsFront& front, const CServiceName* nameServer);
    // The direct address text of an entry, by group type.
    static std::string DirectAddress(const TNsFront& front);
    // Why an entry from a name server reached through a proxy cannot be
    // reached through that proxy, or null when it can (or there is no
    // proxy). The proxied form carries neither an IPv6 front nor TLS: a
    // TLS front would be spoken to in plain TCP.
    static const char* ProxySkipReason(const TNsFront& front, const CServiceName* nameServer);
    // The address of an entry as dotted or IPv6 text.
    static std::string AddressText(const TNsFront& front);

private:
    bool m_bStarted;
    int m_nGroupType;
    int m_nEntriesLeft;
    std::vector<char> m_held;
    std::vector<char> m_work;
};

#endif
