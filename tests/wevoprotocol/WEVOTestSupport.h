#ifndef KQ_TESTS_WEVOPROTOCOL_WEVOTESTSUPPORT_H
#define KQ_TESTS_WEVOPROTOCOL_WEVOTESTSUPPORT_H

// Doubles and helpers shared by the WEVO tests (on top of the shared kit in
// tests/support).

#include "channelprotocol/CProtocol.h"
#include "channelprotocol/CSession.h"
#include "channelprotocol/CSessionCallback.h"
#include "datastruct/CCachedFlow.h"
#include "datastruct/CPackage.h"
#include "platform/CMutex.h"
#include "platform/CMutexGuard.h"
#include "network/CChannel.h"
#include "support/Recorders.h"
#include "wevoprotocol/CWEVOPackage.h"
#include "wevoprotocol/CWEVOSessionCallback.h"
#include "wevoprotocol/CWEVOSubscriber.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace wevotest {

typedef std::vector<unsigned char> Bytes;

// A received or sent WEVO package, header decoded, content as bytes.
struct TPackageImage
{
    TWEVOHeader header;
    Bytes content;
};

// The wire form of a package: header with the given identity, then
// fieldCount fields of FID 0x0101 and fieldLength bytes each.
inline Bytes MakeWire(uint16_t series, uint32_t sequenceNo, uint32_t tid, uint32_t requestId = 0, int fieldCount = 1,
                      int fieldLength = 8, char chain = 'L')
{
    CWEVOPackage package;
    package.AllocateMax(4000, 1000);
    package.PreparePackage(tid, chain, WEVO_VERSION);
    package.SetRequestID(requestId);
    package.SetSequenceSeries(series);
    package.SetSequenceNo(sequenceNo);
    for (int i = 0; i < fieldCount; i++) {
        char* area = package.AddField(0x0101, static_cast<uint16_t>(fieldLength));
        for (int j = 0; j < fieldLength; j++)
            area[j] = static_cast<char>('a' + (i + j) % 26);
    }
    package.MakePackage();
    return Bytes(package.Address(), package.Address() + package.Length());
}

inline TPackageImage ParseWire(const unsigned char* data, int length)
{
    TPackageImage image;
    std::memset(&image.header, 0, sizeof(image.header));
    if (length >= WEVO_HEADER_LENGTH) {
        image.header.FromWire(reinterpret_cast<const char*>(data));
        image.content.assign(data + WEVO_HEADER_LENGTH, data + length);
    }
    return image;
}

// Appends a request package to a flow, as the engine does: header and fields.
inline int AppendRequest(CFlow* flow, uint32_t tid, uint32_t requestId, int fieldLength = 8)
{
    Bytes wire = MakeWire(0, 0, tid, requestId, 1, fieldLength);
    return flow->Append(wire.data(), static_cast<int>(wire.size()));
}

// A lower layer that records every package pushed into it.
class CCaptureLower : public CProtocol
{
public:
    explicit CCaptureLower(CReactor* reactor) : CProtocol(reactor, 0, nullptr, nullptr), m_nResult(0) {}

    int Push(CPackage* package, CProtocol* upper) override
    {
        (void)upper;
        if (m_nResult != 0)
            return m_nResult;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(package->Address());
        m_pushed.push_back(ParseWire(p, package->Length()));
        m_raw.push_back(Bytes(p, p + package->Length()));
        return 0;
    }

    std::vector<TPackageImage> m_pushed;
    std::vector<Bytes> m_raw;
    int m_nResult;
};

// A receiver of the packages no end point takes.
class CRecordingReceiver : public CProtocolCallback
{
public:
    CRecordingReceiver() : m_nResult(0) {}
    int OnRecvPackage(CPackage* package, CProtocol* sender) override
    {
        (void)sender;
        CWEVOPackage* wevo = static_cast<CWEVOPackage*>(package);
        TPackageImage image;
        image.header = *wevo->GetWEVOHeader();
        image.content.assign(wevo->Address(), wevo->GetEnd());
        m_received.push_back(image);
        return m_nResult;
    }
    std::vector<TPackageImage> m_received;
    int m_nResult;
};

// A subscriber like the engine's: it takes the package numbered count + 1
// and counts it.
class CCountingSubscriber : public CWEVOSubscriber
{
public:
    CCountingSubscriber(uint16_t series, int count) : m_nSeries(series), m_nCount(count), m_nPhase(0) {}
    void SetCommPhaseNo(uint16_t commPhaseNo) override { m_nPhase = commPhaseNo; }
    uint16_t GetSequenceSeries() override { return m_nSeries; }
    int GetReceivedCount() override
    {
        CMutexGuard guard(&m_mutex);
        return m_nCount;
    }
    int HandleMessage(CWEVOPackage* package) override
    {
        CMutexGuard guard(&m_mutex);
        if (static_cast<int64_t>(package->GetSequenceNo()) == static_cast<int64_t>(m_nCount) + 1) {
            m_nCount++;
            m_sequenceNos.push_back(package->GetSequenceNo());
            m_tids.push_back(package->GetTID());
        }
        return 0;
    }
    std::vector<uint32_t> SequenceNos()
    {
        CMutexGuard guard(&m_mutex);
        return m_sequenceNos;
    }

    uint16_t m_nSeries;
    int m_nCount;
    uint16_t m_nPhase;
    std::vector<uint32_t> m_sequenceNos;
    std::vector<uint32_t> m_tids;
    CMutex m_mutex;
};

// The engine's side of a session, reduced to what the tests look at: the
// kit's session recorder plus the packages handed up.
class CRecordingSessionCallback : public kqtest::RecordingSessionCallback, public CWEVOSessionCallback
{
public:
    int HandlePackage(CWEVOPackage* package, CWEVOSession* session) override
    {
        (void)session;
        CMutexGuard guard(&m_mutex);
        TPackageImage image;
        image.header = *package->GetWEVOHeader();
        image.content.assign(package->Address(), package->GetEnd());
        m_packages.push_back(image);
        return m_nResult;
    }
    size_t PackageCount()
    {
        CMutexGuard guard(&m_mutex);
        return m_packages.size();
    }

    std::vector<TPackageImage> m_packages;
    int m_nResult = 0;
    CMutex m_mutex;
};

} // namespace wevotest

#endif
