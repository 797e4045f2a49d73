/*
 * Plays a market-data front on top of the trading test front, which handles the handshake, login
 * and topics. Each market-data package is built by packing a native structure into its wire bytes
 * with its field descriptor, and is added as one field under that descriptor's field id. Packages
 * are sent to every connection through the underlying test front. Received requests are read back
 * from that front's record and filtered by TID.
 */
#include "tools/testfront/CTestMdFront.h"

#include "datastruct/CFieldDescribe.h"
#include "fieldcatalogue/FieldDescribes.h"
#include "userapi_se/UserMessageTids.h"

namespace {

TTestFrontOptions FrontOptions(int port)
{
    // Only the port is set; every other front option keeps its default.
    TTestFrontOptions options;
    options.port = port;
    return options;
}

std::string Wire(const CFieldDescribe& describe, const void* native)
{
    // The buffer is sized by the descriptor's stream size, then Pack writes the native structure
    // into it.
    std::string wire(static_cast<size_t>(describe.GetStreamSize()), '\0');
    describe.Pack(native, &wire[0]);
    return wire;
}

} // namespace

CTestMdFront::CTestMdFront(int port, const TTradingFrontOptions& options) : m_front(options, FrontOptions(port))
{
}

CTestMdFront::CTestMdFront(const TTestFrontOptions& frontOptions, const TTradingFrontOptions& options)
    : m_front(options, frontOptions)
{
}

TTestPackage CTestMdFront::DepthMarketDataPackage(const CZEBDepthMarketDataField& field)
{
    // Version, chain, series, sequence number and request id keep the TTestPackage defaults; only
    // the TID and the field are set.
    TTestPackage package;
    package.tid = TID_RtnDepthMarketData;
    package.Add(g_CZEBDepthMarketDataFieldDescribe.GetFieldID(), Wire(g_CZEBDepthMarketDataFieldDescribe, &field));
    return package;
}

TTestPackage CTestMdFront::DepthUpdatePackage(const CZEBMarketDataUpdateTimeField& time,
                                              const std::vector<TUpdateGroup>& groups)
{
    // The update-time field always comes first; the groups follow in the caller's order.
    TTestPackage package;
    package.tid = TID_RtnDepthMarketDataUpdate;
    package.Add(g_CZEBMarketDataUpdateTimeFieldDescribe.GetFieldID(),
                Wire(g_CZEBMarketDataUpdateTimeFieldDescribe, &time));
    // Each group adds one field, under its descriptor's id. group.first is dereferenced, so it
    // must not be null.
    for (const TUpdateGroup& group : groups)
        package.Add(group.first->GetFieldID(), Wire(*group.first, group.second));
    return package;
}

void CTestMdFront::SendDepthMarketData(const CZEBDepthMarketDataField& field)
{
    GetFront()->SendToAll(DepthMarketDataPackage(field));
}

void CTestMdFront::SendDepthUpdate(const CZEBMarketDataUpdateTimeField& time, const std::vector<TUpdateGroup>& groups)
{
    GetFront()->SendToAll(DepthUpdatePackage(time, groups));
}

void CTestMdFront::AnnounceMulticastGroup(const CZEBMulticastGroupInfoField& group)
{
    TTestPackage package;
    package.tid = TID_MulticastGroupInfo;
    package.Add(g_CZEBMulticastGroupInfoFieldDescribe.GetFieldID(),
                Wire(g_CZEBMulticastGroupInfoFieldDescribe, &group));
    GetFront()->SendToAll(package);
}

std::vector<TTestPackage> CTestMdFront::GetRequests(uint32_t tid)
{
    std::vector<TTestPackage> out;
    // Takes the front's whole request list, then copies each package whose TID matches, in the
    // order the requests were received.
    for (const TTestFrontRequest& request : m_front.GetFront()->GetRequests())
        if (request.package.tid == tid)
            out.push_back(request.package);
    return out;
}
