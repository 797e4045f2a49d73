#include "sslnetwork/win/CSchannelChannel.h"

#include "sslnetwork/win/CSchannelSession.h"

CSchannelChannel::CSchannelChannel(CSchannelSession* session, int socket) : CTcpChannel(socket), m_pSession(session)
{
}

CSchannelChannel::~CSchannelChannel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pSession.reset();
}

bool CSchannelChannel::HasBufferedInput()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return IsConnected() && m_pSession->HasBufferedInput();
}

int CSchannelChannel::ReadImp(int length, char* buffer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pSession->Read(buffer, length);
}

int CSchannelChannel::WriteImp(int length, const char* data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pSession->Write(data, length);
}
