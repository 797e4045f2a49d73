// GetAdaptersAddresses under the interface list.
#include "platform/NetworkInterfaces.h"

#include <iphlpapi.h>

#include <cstring>

bool ListInterfaceAddresses(std::vector<TInterfaceAddress>* addresses)
{
    // The documented way: start with 15 KB and grow while the list grows.
    ULONG size = 15 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // At most four calls are made. An overflow writes the needed size into size, and the next pass
    // resizes the buffer to it. If the fourth call still overflows, rc is not NO_ERROR and the
    // function fails.
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; attempt++) {
        buffer.resize(size);
        // AF_UNSPEC returns both IPv4 and IPv6 addresses; anycast, multicast and DNS server lists
        // are skipped.
        rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // On failure nothing has been added to addresses.
    if (rc != NO_ERROR)
        return false;
    for (IP_ADAPTER_ADDRESSES* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        // Each IPv4 or IPv6 unicast address gives its own entry, so an adapter with two addresses
        // adds two entries with the same name, state and MAC.
        for (IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            const struct sockaddr* address = unicast->Address.lpSockaddr;
            if (address == nullptr || (address->sa_family != AF_INET && address->sa_family != AF_INET6))
                continue;
            TInterfaceAddress entry;
            entry.name = adapter->AdapterName != nullptr ? adapter->AdapterName : "";
            entry.family = address->sa_family;
            memset(&entry.address, 0, sizeof(entry.address));
            size_t length = static_cast<size_t>(unicast->Address.iSockaddrLength);
            // The copy takes the smaller of the two sizes; the memset leaves any space past a
            // shorter address as zeros.
            memcpy(&entry.address, address, length < sizeof(entry.address) ? length : sizeof(entry.address));
            entry.up = adapter->OperStatus == IfOperStatusUp;
            entry.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
            memset(entry.mac, 0, sizeof(entry.mac));
            // At most six bytes are copied. An adapter without a physical address keeps an
            // all-zero MAC.
            ULONG macLength = adapter->PhysicalAddressLength < 6 ? adapter->PhysicalAddressLength : 6;
            memcpy(entry.mac, adapter->PhysicalAddress, macLength);
            // Entries are appended, and anything already in the vector stays.
            addresses->push_back(entry);
        }
    }
    return true;
}

// The group is ignored; the result is always INADDR_ANY.
struct in_addr MulticastBindAddress(struct in_addr /*group*/)
{
    struct in_addr any;
    any.s_addr = htonl(INADDR_ANY);
    return any;
}
