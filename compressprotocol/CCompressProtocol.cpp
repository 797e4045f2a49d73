#include "compressprotocol/CCompressProtocol.h"

#include "compressprotocol/CompressUtil.h"
#include "datastruct/SecureWipe.h"

#include <cstddef>

CCompressProtocol::CCompressProtocol(CReactor* reactor)
    : CProtocol(reactor, COMPRESS_HEADER_RESERVE, new CCompressPackage(), new CCompressPackage()),
      m_pSendWork(new CCompressPackage()), m_pRecvWork(new CCompressPackage())
{
    m_pSendWork->AllocateMax(COMPRESS_WORK_CAPACITY, COMPRESS_WORK_RESERVE);
    m_pRecvWork->AllocateMax(COMPRESS_WORK_CAPACITY, COMPRESS_WORK_RESERVE);
}

CCompressProtocol::~CCompressProtocol()
{
    m_pSendWork->Release();
    m_pRecvWork->Release();
}

void CCompressProtocol::AddMethod(uint8_t method, uint8_t activeId)
{
    TMethod entry;
    entry.Method = method;
    entry.ActiveID = activeId;
    m_methods.push_back(entry);
}

int CCompressProtocol::Push(CPackage* package, CProtocol* upper)
{
    LockSend();
    CCompressPackage* send = static_cast<CCompressPackage*>(m_pSendPackage);
    uint8_t activeId = static_cast<uint8_t>(upper != nullptr ? upper->GetActiveID() : 0);
    uint8_t method = COMPRESS_METHOD_NONE;
    for (size_t i = 0; i < m_methods.size(); i++) {
        if (m_methods[i].ActiveID == activeId) {
            method = m_methods[i].Method;
            break;
        }
    }
    send->Header().ActiveID = activeId;
    send->Header().Method = method;

    CPackage* chosen = package;
    bool secret = package->GetBuffer() != nullptr && package->GetBuffer()->HoldsSecret();
    if (method != COMPRESS_METHOD_NONE) {
        bool coded = false;
        char* work = m_pSendWork->Reset();
        if (method == COMPRESS_METHOD_ZERORUN && work != nullptr) {
            unsigned int length = COMPRESS_WORK_CAPACITY;
            // A form that does not fit the work package is not used.
            if (ZeroRunEncode(package->Address(), static_cast<unsigned int>(package->Length()), work, &length) == 0 &&
                static_cast<int>(length) < package->Length()) {
                m_pSendWork->Truncate(static_cast<int>(length));
                // The coded form keeps the secret's bytes: the layers below
                // are told, and it is wiped once sent.
                m_pSendWork->GetBuffer()->SetHoldsSecret(secret);
                chosen = m_pSendWork;
                coded = true;
            }
        }
        if (!coded)
            send->Header().Method = COMPRESS_METHOD_NONE;
    }
    int result = CProtocol::Push(chosen, upper);
    if (chosen == m_pSendWork && secret) {
        SecureWipe(m_pSendWork->GetBuffer()->Data(),
                   static_cast<size_t>(m_pSendWork->GetEnd() - m_pSendWork->GetBuffer()->Data()));
        m_pSendWork->GetBuffer()->SetHoldsSecret(false);
    }
    UnlockSend();
    return result;
}

int CCompressProtocol::OnRecvPackage(CPackage* package, CProtocol* sender)
{
    (void)sender;
    // A unit that is not zero-run coded goes up in the bytes it came in,
    // its two header bytes taken off (a layer consumes from the package it
    // is handed): only a coded one is cut with the receive package and
    // decoded into the work package.
    if (package->Length() >= COMPRESS_HEADER_LENGTH &&
        static_cast<uint8_t>(package->Address()[1]) != COMPRESS_METHOD_ZERORUN) {
        uint8_t activeId = static_cast<uint8_t>(package->Address()[0]);
        package->Pop(COMPRESS_HEADER_LENGTH);
        return RouteUnit(package, activeId);
    }
    return ReceiveCoded(package);
}

int CCompressProtocol::ReceiveCoded(CPackage* package)
{
    // The receive package is always a compression package: cut and handled
    // by direct calls.
    return ReceiveUnits(
        package, static_cast<CCompressPackage*>(m_pRecvPackage),
        [](CCompressPackage* unit) { return unit->CCompressPackage::ValidPackage(); },
        [this](CCompressPackage* unit) { return CCompressProtocol::HandlePackage(unit); });
}

int CCompressProtocol::HandlePackage(CPackage* unit)
{
    CCompressPackage* received = static_cast<CCompressPackage*>(unit);
    if (received->Header().Method != COMPRESS_METHOD_ZERORUN)
        return RouteUnit(unit, received->Header().ActiveID);
    char* work = m_pRecvWork->Reset();
    unsigned int length = COMPRESS_WORK_CAPACITY;
    ZeroRunDecode(reinterpret_cast<const unsigned char*>(unit->Address()), static_cast<unsigned int>(unit->Length()),
                  work, &length);
    m_pRecvWork->Truncate(static_cast<int>(length));
    m_pRecvWork->Header() = received->Header();
    int result = RouteUnit(m_pRecvWork, m_pRecvWork->Header().ActiveID);
    // An upper layer marked the decoded form as a secret's: the coded form
    // holds the same bytes, and its buffer is wiped when freed too.
    if (m_pRecvWork->GetBuffer()->HoldsSecret() && unit->GetBuffer() != nullptr)
        unit->GetBuffer()->SetHoldsSecret(true);
    return result;
}
