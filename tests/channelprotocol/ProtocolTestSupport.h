#ifndef KQ_TESTS_CHANNELPROTOCOL_PROTOCOLTESTSUPPORT_H
#define KQ_TESTS_CHANNELPROTOCOL_PROTOCOLTESTSUPPORT_H

// Helpers of the tests of the channel protocol, sessions, XMP and
// compression layers: byte strings, a receiver on top of a stack, packages
// filled from bytes. The clocks, reactors, the in-memory channel and the
// recorders come from the shared kit (tests/support).

#include "channelprotocol/CProtocol.h"
#include "channelprotocol/CProtocolCallback.h"
#include "datastruct/CPackage.h"
#include "support/FakeChannel.h"
#include "support/ReactorThread.h"
#include "support/Recorders.h"
#include "support/TestClock.h"
#include "support/Wait.h"

#include <algorithm>
#include <string>
#include <vector>

namespace prototest {

typedef std::string Bytes;

inline Bytes Hex(const std::vector<int>& bytes)
{
    Bytes out;
    for (int b : bytes)
        out.push_back(static_cast<char>(b));
    return out;
}

// Top of a test stack: records the units handed up, answers with a set
// result, and can send packages down through the layer it sits on.
class RecordingReceiver : public CProtocolCallback
{
public:
    int OnRecvPackage(CPackage* package, CProtocol* sender) override
    {
        units.push_back(Bytes(package->Address(), static_cast<size_t>(package->Length())));
        senders.push_back(sender);
        activeIds.push_back(package->GetActiveID());
        return result;
    }
    std::vector<Bytes> units;
    std::vector<CProtocol*> senders;
    std::vector<int> activeIds;
    int result = 0;
};

// A package laid over a copy of the given bytes with reserve bytes of
// header room in front.
inline void FillPackage(CPackage* package, const Bytes& bytes, int reserve)
{
    package->AllocateMax(static_cast<int>(bytes.size()), reserve);
    char* data = package->Reset();
    std::copy(bytes.begin(), bytes.end(), data);
    package->Truncate(static_cast<int>(bytes.size()));
}

} // namespace prototest

#endif
