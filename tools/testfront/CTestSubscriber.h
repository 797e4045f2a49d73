#ifndef KQ_TESTFRONT_CTESTSUBSCRIBER_H
#define KQ_TESTFRONT_CTESTSUBSCRIBER_H

// The engine double's follower of one topic: a counting local flow. A
// package whose sequence number is the count + 1 is taken (recorded when
// asked, handed to the hook) and raises the count; any other is left alone.
// Like the engine, which stores every package it takes whole, it exposes
// the package's header bytes again in front of the content and checks them.

#include "tools/testfront/CTestFrontCodec.h"
#include "wevoprotocol/CWEVOSubscriber.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// Thread: the subscriber calls on the reactor's thread; SetHook before use;
// the getters and WaitForCount on any thread (atomics, or under its mutex).
class CTestSubscriber : public CWEVOSubscriber
{
public:
    // Runs on the reactor thread for every package taken.
    typedef std::function<void(CWEVOPackage* package)> MessageHook;

    CTestSubscriber(uint16_t series, bool record = true);
    ~CTestSubscriber() override {}

    void SetCommPhaseNo(uint16_t commPhaseNo) override;
    uint16_t GetSequenceSeries() override { return m_nSeries; }
    int GetReceivedCount() override { return m_nCount.load(std::memory_order_acquire); }
    int HandleMessage(CWEVOPackage* package) override;

    // Set before the subscriber is used.
    void SetHook(MessageHook hook) { m_hook = std::move(hook); }
    // Packages taken so far, in order (when recording).
    std::vector<TTestPackage> GetPackages() const;
    // Out-of-sequence packages offered to HandleMessage (should stay 0).
    int GetRefusedCount() const { return m_nRefused.load(); }
    // Packages taken whose 20 header bytes, exposed again in front of the
    // content as the engine does to store the whole package, did not match
    // the header record (should stay 0).
    int GetBadImageCount() const { return m_nBadImages.load(); }
    bool WaitForCount(int count, int timeoutMs) const;
    uint16_t GetCommPhaseNo() const { return m_nPhase.load(); }

    // Converts a received package (header record plus fields).
    static TTestPackage ToTestPackage(CWEVOPackage* package);
    // True when the 20 bytes in front of the content are the package's
    // header in wire order; the data range is left as it was.
    static bool HasWholeImage(CWEVOPackage* package);

private:
    uint16_t m_nSeries;
    bool m_bRecord;
    std::atomic<int> m_nCount;
    std::atomic<int> m_nRefused;
    std::atomic<int> m_nBadImages;
    std::atomic<uint16_t> m_nPhase;
    MessageHook m_hook;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<TTestPackage> m_packages;
};

#endif
