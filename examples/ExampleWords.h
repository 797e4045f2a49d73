// Words for the codes the example applications print: what a request
// method's return code means, an order's status and direction, and the
// reason of a lost connection. Header only, C++11, on the public headers'
// conventions; an application may copy it.

#ifndef KAVIQUARN_EXAMPLES_EXAMPLEWORDS_H
#define KAVIQUARN_EXAMPLES_EXAMPLEWORDS_H

namespace kqexample
{

// The return code of a request method (ReqXxx, SubscribeMarketData...).
inline const char* RequestResultText(int nResult)
{
    switch (nResult)
    {
    case 0:
        return "sent";
    case -1:
        return "not sent: no session (not connected, not yet logged in, or the connection dropped)";
    case -2:
        return "throttled: an earlier query is still unanswered";
    case -3:
        return "throttled: the queries allowed in this second are used up";
    case -5:
        return "not sent: the system-information record fails its check";
    default:
        return nResult > 0 ? "unexpected result" : "not sent";
    }
}

// True for the two codes of the query throttle: the query may be sent again
// a second later.
inline bool IsThrottled(int nResult)
{
    return nResult == -2 || nResult == -3;
}

// OrderStatus of an order return.
inline const char* OrderStatusText(char cStatus)
{
    switch (cStatus)
    {
    case '0':
        return "all traded";
    case '1':
        return "part traded, rest queued";
    case '2':
        return "part traded, rest not queued";
    case '3':
        return "queued, nothing traded";
    case '4':
        return "not queued, nothing traded";
    case '5':
        return "cancelled";
    default:
        return "unknown status";
    }
}

// Direction of an order or trade.
inline const char* DirectionText(char cDirection)
{
    switch (cDirection)
    {
    case '0':
        return "buy";
    case '1':
        return "sell";
    default:
        return "unknown direction";
    }
}

// The reason passed to OnFrontDisconnected.
inline const char* DisconnectReasonText(int nReason)
{
    switch (nReason)
    {
    case 0:
        return "closed by the library";
    case 0x1001:
        return "read failure";
    case 0x1002:
        return "write failure";
    case 0x2001:
        return "heartbeat time-out";
    case 0x2002:
        return "heartbeat could not be sent";
    case 0x2003:
        return "malformed frame from the front";
    case 0xA001:
        return "malformed package from the front";
    case 0xA002:
        return "gap in a topic's sequence numbers";
    default:
        return "unknown reason";
    }
}

} // namespace kqexample

#endif
