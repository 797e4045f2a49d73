#include "network/CServiceName.h"

#include "platform/FatalError.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#define KQ_SOURCE_FILE "..\\..\\source\\network\\ServiceName"

namespace {

char g_emptyText[1] = {'\0'};

// Reads a port the way atoi does (leading blanks, a sign, leading digits;
// 0 without digits), but saturates instead of overflowing.
int ReadPort(const char* text)
{
    errno = 0;
    long value = strtol(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

char* CopyText(const char* text)
{
    size_t length = strlen(text);
    char* copy = new char[length + 1];
    memcpy(copy, text, length + 1);
    return copy;
}

// First ':' or '/' in text, or its terminating zero.
char* FindColonOrSlash(char* text)
{
    while (*text != '\0' && *text != ':' && *text != '/')
        text++;
    return text;
}

} // namespace

CServiceName::CServiceName(const char* location)
    : m_pLocation(nullptr),
      m_pBuffer(nullptr),
      m_pProxyBuffer(nullptr),
      m_pScheme(g_emptyText),
      m_pHost(g_emptyText),
      m_nPort(0),
      m_pExtra(g_emptyText),
      m_bIPv6(false),
      m_pProxyType(g_emptyText),
      m_pProxyHost(g_emptyText),
      m_nProxyPort(0),
      m_pProxyUser(g_emptyText),
      m_pProxyPassword(g_emptyText)
{
    if (location == nullptr || location[0] == '\0')
        REPORT_DESIGN_ERROR("empty location for service name");
    m_pLocation = CopyText(location);
    m_pBuffer = CopyText(location);
    Parse();
}

CServiceName::~CServiceName()
{
    delete[] m_pLocation;
    delete[] m_pBuffer;
    delete[] m_pProxyBuffer;
}

void CServiceName::Parse()
{
    char* scheme = m_pBuffer;
    m_pScheme = scheme;

    char* colon = strchr(scheme, ':');
    if (colon == nullptr)
        return; // a bare scheme: every other part stays empty
    *colon = '\0';
    if (colon[1] != '/' || colon[2] != '/')
        REPORT_RUNTIME_ERROR("Invalid location");
    char* host = colon + 3;
    m_pHost = host;

    if (strcmp(scheme, "tcp6") == 0 || strcmp(scheme, "ssl6") == 0) {
        m_bIPv6 = true;
        char* last = strrchr(host, ':');
        if (last == nullptr)
            REPORT_DESIGN_ERROR("Invalid ipv6 service name");
        *last = '\0';
        m_nPort = ReadPort(last + 1);
        return; // no extra, no proxy
    }

    char* stop = FindColonOrSlash(host);
    if (*stop == ':') {
        *stop = '\0';
        char* portText = stop + 1;
        stop = strchr(portText, '/');
        if (stop != nullptr) {
            *stop = '\0';
            m_pExtra = stop + 1;
        }
        m_nPort = ReadPort(portText);
    } else if (*stop == '/') {
        *stop = '\0';
        m_pExtra = stop + 1;
    }

    if (strncmp(scheme, "socks", 5) == 0)
        ParseProxy();
}

void CServiceName::ParseProxy()
{
    m_pProxyType = m_pScheme;
    if (strcmp(m_pScheme, "socks4") != 0 && strcmp(m_pScheme, "socks4a") != 0 &&
        strcmp(m_pScheme, "socks5") != 0)
        REPORT_RUNTIME_ERROR("Invalid proxy type");

    m_pProxyBuffer = CopyText(m_pExtra);
    char* address = m_pProxyBuffer;
    char* at = strchr(m_pProxyBuffer, '@');
    if (at != nullptr) {
        *at = '\0';
        m_pProxyUser = m_pProxyBuffer;
        char* colon = strchr(m_pProxyBuffer, ':');
        if (colon != nullptr) {
            *colon = '\0';
            m_pProxyPassword = colon + 1;
        }
        address = at + 1;
    }

    m_pProxyHost = address;
    char* stop = FindColonOrSlash(address);
    if (*stop == ':') {
        *stop = '\0';
        m_nProxyPort = ReadPort(stop + 1); // digits end at a '/', which stays
    }
    if (m_nProxyPort == 0)
        REPORT_RUNTIME_ERROR("Invalid proxy");
}
