// Words for the codes the example applications print: what a request
// method's return code means, an order's status and direction, the
// application type of an authentication, an answer's last flag, and the
// reason of a lost connection. Header only, C++11, on the public headers'
// conventions; an application may copy it.

#ifndef KAVIQUARN_EXAMPLES_EXAMPLEWORDS_H
#define KAVIQUARN_EXAMPLES_EXAMPLEWORDS_H

#include <cstddef>

namespace kqexample {

struct TCodeWords
{
    int nCode;
    const char* pszWords;
};

// The words of nCode in the table, or pszOther when it holds none.
template <std::size_t N>
const char* FindWords(const TCodeWords (&table)[N], int nCode, const char* pszOther)
{
    for (std::size_t i = 0; i < N; ++i)
        if (table[i].nCode == nCode)
            return table[i].pszWords;
    return pszOther;
}

// The return code of a request method (ReqXxx, SubscribeMarketData...).
inline const char* RequestResultText(int nResult)
{
    static const TCodeWords kWords[] = {
        {0, "sent"},
        {-1, "not sent: no session (not connected, not yet logged in, or the connection dropped)"},
        {-2, "throttled: an earlier query is still unanswered"},
        {-3, "throttled: the queries allowed in this second are used up"},
        {-5, "not sent: the system-information record fails its check"},
    };
    return FindWords(kWords, nResult, nResult > 0 ? "unexpected result" : "not sent");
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
    static const TCodeWords kWords[] = {
        {'0', "all traded"},
        {'1', "part traded, rest queued"},
        {'2', "part traded, rest not queued"},
        {'3', "queued, nothing traded"},
        {'4', "not queued, nothing traded"},
        {'5', "cancelled"},
    };
    return FindWords(kWords, cStatus, "unknown status");
}

// Direction of an order or trade.
inline const char* DirectionText(char cDirection)
{
    static const TCodeWords kWords[] = {{'0', "buy"}, {'1', "sell"}};
    return FindWords(kWords, cDirection, "unknown direction");
}

// AppType of an authentication answer: how this terminal's system
// information reaches the front.
inline const char* AppTypeText(char cAppType)
{
    static const TCodeWords kWords[] = {
        {'1', "the library sends this terminal's system information before every login"},
        {'2', "the application registers the system information for the logins"},
        {'3', "the application submits the system information itself"},
        {'4', "no system information is sent"},
    };
    return FindWords(kWords, cAppType, "unknown type: no system information is sent");
}

// The is-last flag of an answer: the last of the request's answers, or more
// to come.
inline const char* LastText(bool bIsLast)
{
    return bIsLast ? "last" : "more to come";
}

// The reason passed to OnFrontDisconnected.
inline const char* DisconnectReasonText(int nReason)
{
    static const TCodeWords kWords[] = {
        {0, "closed by the library"},
        {0x1001, "read failure"},
        {0x1002, "write failure"},
        {0x2001, "heartbeat time-out"},
        {0x2002, "heartbeat could not be sent"},
        {0x2003, "malformed frame from the front"},
        {0xA001, "malformed package from the front"},
        {0xA002, "gap in a topic's sequence numbers"},
    };
    return FindWords(kWords, nReason, "unknown reason");
}

} // namespace kqexample

#endif
