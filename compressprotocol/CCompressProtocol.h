#ifndef KQ_COMPRESSPROTOCOL_CCOMPRESSPROTOCOL_H
#define KQ_COMPRESSPROTOCOL_CCOMPRESSPROTOCOL_H

#include "channelprotocol/CProtocol.h"
#include "compressprotocol/CCompressPackage.h"

#include <cstdint>
#include <vector>

const int COMPRESS_HEADER_RESERVE = 2;
// Capacity of the work packages and their header room.
const int COMPRESS_WORK_CAPACITY = 8192;
const int COMPRESS_WORK_RESERVE = 256;

// Puts the 2-byte compression header in front of each package an upper
// layer sends (method 0 unless a method is listed for that layer and the
// coded form is shorter) and decodes zero-run units (method 3) on receipt
// before handing them to the layer the header names.
// Thread: receipt on the reactor's thread; sends on any thread under the stack's send lock.
class CCompressProtocol : public CProtocol
{
public:
    explicit CCompressProtocol(CReactor* reactor);
    ~CCompressProtocol() override;

    int OnRecvPackage(CPackage* package, CProtocol* sender) override;
    int HandlePackage(CPackage* unit) override;
    int Push(CPackage* package, CProtocol* upper) override;

    // Lists a method for the upper layer attached under activeId. Nothing in
    // the libraries calls it, so every package goes out with method 0.
    void AddMethod(uint8_t method, uint8_t activeId);

    // The work package of the coded form being sent (reused).
    const CCompressPackage* GetSendWork() const { return m_pSendWork; }
    // The work package that units received coded are decoded into (reused;
    // reactor thread).
    const CCompressPackage* GetRecvWork() const { return m_pRecvWork; }

private:
    // A coded unit (or fewer than two bytes): cut with the receive package
    // and decoded. Out of line, so that the plain units' way up needs no
    // frame of its own.
#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    int ReceiveCoded(CPackage* package);

    struct TMethod
    {
        uint8_t Method;
        uint8_t ActiveID;
    };
    std::vector<TMethod> m_methods;
    // Coded form of a package being sent (any thread, under the send lock).
    // Both work packages: one reference each, released in the destructor.
    CCompressPackage* m_pSendWork;
    // Decoded form of a unit received (reactor thread).
    CCompressPackage* m_pRecvWork;
};

#endif
