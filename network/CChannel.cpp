/*
 * Every transport call is gated on the atomic connected flag: a disconnected channel answers -1 or
 * false without reaching the subclass's implementation.
 */
#include "network/CChannel.h"

CChannel::CChannel(int type, int socket) : m_nType(type), m_bConnected(true), m_hSocket(socket)
{
}

CChannel::~CChannel()
{
}

const char* CChannel::GetRemoteName()
{
    return "";
}

int CChannel::GetId()
{
    return m_hSocket;
}

int CChannel::Read(int length, char* buffer)
{
    if (!m_bConnected.load())
        return -1;
    return ReadImp(length, buffer);
}

int CChannel::Write(int length, const char* data)
{
    if (!m_bConnected.load())
        return -1;
    return WriteImp(length, data);
}

bool CChannel::IsAvailable()
{
    if (!m_bConnected.load())
        return false;
    return Available();
}

bool CChannel::CheckConnection()
{
    if (!m_bConnected.load())
        return false;
    bool connected = CheckConnectionImp();
    // A failed check sticks: from then on Read and Write answer -1 and IsAvailable answers false
    // without calling the transport.
    m_bConnected.store(connected);
    return connected;
}

bool CChannel::Disconnect()
{
    // Only the caller that turns the flag off closes the transport, so the
    // socket is never closed twice.
    if (!m_bConnected.exchange(false))
        return false;
    bool connected = DisconnectImp();
    // The flag takes DisconnectImp's answer, so a transport that reports it is still connected can
    // be disconnected again.
    m_bConnected.store(connected);
    return connected;
}
