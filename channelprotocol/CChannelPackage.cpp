#include "channelprotocol/CChannelPackage.h"

#include "datastruct/CPackageBuffer.h"
#include "network/CChannel.h"

#include <cstring>

CChannelPackage::CChannelPackage(int size)
{
    AllocateMax(size, 0);
}

int CChannelPackage::ReadFromChannel(CChannel* channel, int* asked)
{
    char* start = m_pBuffer->Data();
    int size = m_pBuffer->Size();
    int kept = 0;
    if (channel->GetType() == CHANNEL_TYPE_STREAM) {
        kept = Length();
        if (kept > 0 && m_pHead != start)
            memmove(start, m_pHead, static_cast<size_t>(kept));
    }
    m_pHead = start;
    m_pTail = start + kept;

    int room = size - kept;
    if (asked != nullptr)
        *asked = room;
    // A full buffer holds a unit that can never complete: report it as the
    // read failure it would otherwise become.
    if (room <= 0)
        return -1;
    int result = channel->Read(room, m_pTail);
    if (result > 0)
        m_pTail += result;
    return result;
}
