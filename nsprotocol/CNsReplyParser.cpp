/*
 * Reads a name server's reply listing fronts, which may arrive split over several packages, and
 * hands each front to a CNsReplySink. The reply is a series of groups. Each group has a two-byte
 * header (type and entry count, each read as a signed byte) followed by its entries: 6 bytes each
 * for types below 3, 18 for the rest, an address followed by a low-byte-first port. Feed keeps any
 * bytes short of a whole entry in m_held between calls, and Reset starts a new reply. The static
 * helpers turn a front into address text, either direct or through the name server's SOCKS proxy.
 */
#include "nsprotocol/CNsReplyParser.h"

#include "network/CServiceName.h"

#include "platform/SocketApi.h"
#include <cstring>

namespace {

// A 4-byte IPv4 address plus a 2-byte port.
const int kIPv4EntrySize = 6;
// A 16-byte IPv6 address plus a 2-byte port.
const int kIPv6EntrySize = 18;
const int kGroupHeaderSize = 2;

int EntrySize(int groupType)
{
    return groupType >= 3 ? kIPv6EntrySize : kIPv4EntrySize;
}

} // namespace

CNsReplyParser::CNsReplyParser()
{
    // Reset here makes the first bytes fed be read as a group header.
    Reset();
}

void CNsReplyParser::Reset()
{
    m_bStarted = false;
    // Type 1 gives 6-byte entries until a header is read.
    m_nGroupType = 1;
    m_nEntriesLeft = 0;
    m_held.clear();
}

int CNsReplyParser::Feed(const char* data, int length, CNsReplySink* sink)
{
    // A negative length is read as no new bytes; the held bytes are still parsed.
    if (length < 0)
        length = 0;
    // The bytes held (less than one entry) followed by the new ones.
    m_work.assign(m_held.begin(), m_held.end());
    if (length > 0)
        m_work.insert(m_work.end(), data, data + length);
    // Cleared now, because whatever remains unread is held again at the end.
    m_held.clear();

    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_work.data());
    int n = static_cast<int>(m_work.size());

    if (!m_bStarted) {
        if (n < kGroupHeaderSize) {
            m_held.assign(m_work.begin(), m_work.end());
            return NS_REPLY_INCOMPLETE;
        }
        m_bStarted = true;
        // The sink hears of the start once per reply, before any of its fronts.
        sink->OnNsReplyStarted();
        m_nGroupType = static_cast<signed char>(p[0]);
        m_nEntriesLeft = static_cast<signed char>(p[1]);
        p += kGroupHeaderSize;
        n -= kGroupHeaderSize;
    }

    int entrySize = EntrySize(m_nGroupType);
    while (n >= entrySize) {
        // Example: a header of type 1 and count 2, followed by 9 bytes, gives one front and leaves
        // 1 entry due, with 3 bytes held and NS_REPLY_INCOMPLETE returned.
        while (m_nEntriesLeft > 0 && n >= entrySize) {
            TNsFront front;
            front.groupType = m_nGroupType;
            front.ipv6 = entrySize == kIPv6EntrySize;
            memset(front.address, 0, sizeof(front.address));
            int addressSize = entrySize - 2;
            memcpy(front.address, p, static_cast<size_t>(addressSize));
            // Example: port bytes 0x51 0x42 give 0x4251, that is 16977.
            front.port = p[addressSize] | (p[addressSize + 1] << 8);
            p += entrySize;
            n -= entrySize;
            m_nEntriesLeft--;
            sink->OnNsFront(front);
        }
        if (m_nEntriesLeft > 0)
            break; // the rest of the group has not arrived
        // A whole group header at hand is read, also when it is the last
        // thing in the package: its entries may follow in the next one.
        if (n < kGroupHeaderSize)
            break;
        m_nGroupType = static_cast<signed char>(p[0]);
        m_nEntriesLeft = static_cast<signed char>(p[1]);
        p += kGroupHeaderSize;
        n -= kGroupHeaderSize;
        entrySize = EntrySize(m_nGroupType);
    }

    // The reply is done when the current group has no entries due; fewer than two bytes left after
    // it are not kept.
    if (m_nEntriesLeft <= 0)
        return NS_REPLY_COMPLETE;
    m_held.assign(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(p) + n);
    return NS_REPLY_INCOMPLETE;
}

std::string CNsReplyParser::AddressText(const TNsFront& front)
{
    char text[INET6_ADDRSTRLEN];
    // The buffer holds either family's text; failure gives an empty string.
    if (inet_ntop(front.ipv6 ? AF_INET6 : AF_INET, front.address, text, sizeof(text)) == nullptr)
        return std::string();
    return text;
}

const char* CNsReplyParser::ProxySkipReason(const TNsFront& front, const CServiceName* nameServer)
{
    if (nameServer == nullptr || !nameServer->HasProxy())
        return nullptr;
    // Types 2 and 4 are the ones DirectAddress writes as ssl and ssl6.
    if (front.groupType == 2 || front.groupType == 4)
        return "a TLS front can not be reached through the proxy (it would be plain TCP)";
    if (front.ipv6)
        return "an IPv6 front can not be reached through the proxy";
    return nullptr;
}

std::string CNsReplyParser::FrontAddress(const TNsFront& front, const CServiceName* nameServer)
{
    if (nameServer == nullptr || !nameServer->HasProxy())
        return DirectAddress(front);
    // A front the proxy cannot reach gives an empty address.
    if (ProxySkipReason(front, nameServer) != nullptr)
        return std::string();
    const std::string host = AddressText(front);
    const std::string port = std::to_string(front.port);
    const std::string proxyPort = std::to_string(nameServer->ProxyPort());
    const char* const parts[] = {nameServer->ProxyType(), "://", host.c_str(), ":", port.c_str(), "/",
                                 nameServer->ProxyUser(), ":", nameServer->ProxyPassword(), "@",
                                 nameServer->ProxyHost(), ":", proxyPort.c_str()};
    // Made in one piece of storage: a text that grew while it was built
    // would leave its earlier storage, the password in it, freed unwiped.
    size_t size = 0;
    for (const char* part : parts)
        size += strlen(part);
    std::string address;
    address.reserve(size);
    for (const char* part : parts)
        address += part;
    return address;
}

std::string CNsReplyParser::DirectAddress(const TNsFront& front)
{
    const char* scheme;
    switch (front.groupType) {
    case 0:
        scheme = "udp";
        break;
    case 2:
        scheme = "ssl";
        break;
    case 4:
        scheme = "ssl6";
        break;
    // Type 1, any negative type and type 3 gives tcp; type 3 and 5 or higher give tcp6.
    default:
        scheme = front.groupType < 3 ? "tcp" : "tcp6";
        break;
    }
    return std::string(scheme) + "://" + AddressText(front) + ":" + std::to_string(front.port);
}
