#include "network/CServiceName.h"

#include "platform/FatalError.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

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

std::unique_ptr<char[]> CopyText(const char* text)
{
    size_t length = strlen(text);
    std::unique_ptr<char[]> copy(new char[length + 1]);
    memcpy(copy.get(), text, length + 1);
    return copy;
}

// First ':' or '/' in text, or its terminating zero.
char* FindColonOrSlash(char* text)
{
    while (*text != '\0' && *text != ':' && *text != '/')
        text++;
    return text;
}

bool IsOneOf(const char* scheme, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (strcmp(scheme, name) == 0)
            return true;
    return false;
}

} // namespace

std::string CServiceName::PrintableLocation(const char* location)
{
    if (location == nullptr)
        return std::string();
    std::string text(location);
    size_t at = text.rfind('@');
    if (at == std::string::npos)
        return text;
    // The user part starts behind the '/' that ends "host:port" (or the
    // first '/' at all in a text without "://"); without such a '/', behind
    // "://" or at the start.
    size_t separator = text.find("://");
    size_t host = separator == std::string::npos ? 0 : separator + 3;
    size_t slash = text.find('/', host);
    size_t start = slash == std::string::npos ? host : slash + 1;
    if (start > at)
        return text;
    size_t colon = text.find(':', start);
    if (colon == std::string::npos || colon >= at || colon + 1 == at)
        return text; // no password
    return text.substr(0, colon + 1) + "***" + text.substr(at);
}

std::string CServiceName::ExpectedForm(const char* scheme)
{
    if (scheme == nullptr)
        scheme = "";
    if (IsOneOf(scheme, {"socks4", "socks4a", "socks5"}))
        return std::string(scheme) + "://host:port/[user[:password]@]proxyhost:proxyport";
    if (IsOneOf(scheme, {"tcp6", "ssl6"}))
        return std::string(scheme) + "://address:port";
    if (IsOneOf(scheme, {"tcp", "ssl", "udpp"}))
        return std::string(scheme) + "://host:port";
    return "tcp://host:port or socks5://host:port/[user[:password]@]proxyhost:proxyport";
}

std::string CServiceName::Describe(const char* text) const
{
    return std::string(text) + ": " + PrintableLocation() + " (expected " + ExpectedForm(m_pScheme) + ")";
}

void CServiceName::ReportMalformed(bool design, const char* text, int line, const char* scheme, const char* expected)
{
    // The report ends the process: the text is copied to the stack first, so
    // that nothing it was built from stays allocated on the way out.
    char message[1024];
    {
        std::string built = std::string(text) + ": " + PrintableLocation() + " (expected " +
                            (expected != nullptr ? std::string(expected) : ExpectedForm(scheme)) + ")";
        snprintf(message, sizeof(message), "%s", built.c_str());
    }
    if (design)
        ReportDesignErrorAt(message, line, KQ_SOURCE_FILE);
    ReportRuntimeErrorAt(message, line, KQ_SOURCE_FILE);
}

CServiceName::CServiceName(const char* location)
    : m_pScheme(g_emptyText), m_pHost(g_emptyText), m_nPort(0), m_pExtra(g_emptyText), m_bIPv6(false),
      m_pProxyType(g_emptyText), m_pProxyHost(g_emptyText), m_nProxyPort(0), m_pProxyUser(g_emptyText),
      m_pProxyPassword(g_emptyText)
{
    if (location == nullptr || location[0] == '\0')
        REPORT_DESIGN_ERROR("empty location for service name");
    m_pLocation = CopyText(location);
    m_pBuffer = CopyText(location);
    Parse();
}

CServiceName::~CServiceName() = default;

void CServiceName::Parse()
{
    char* scheme = m_pBuffer.get();
    m_pScheme = scheme;

    char* colon = strchr(scheme, ':');
    if (colon == nullptr)
        return; // a bare scheme: every other part stays empty
    *colon = '\0';
    if (colon[1] != '/' || colon[2] != '/')
        ReportMalformed(false, "Invalid location", __LINE__, scheme, nullptr);
    char* host = colon + 3;
    m_pHost = host;

    if (strcmp(scheme, "tcp6") == 0 || strcmp(scheme, "ssl6") == 0) {
        m_bIPv6 = true;
        char* last = strrchr(host, ':');
        if (last == nullptr)
            ReportMalformed(true, "Invalid ipv6 service name", __LINE__, scheme, nullptr);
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
    if (strcmp(m_pScheme, "socks4") != 0 && strcmp(m_pScheme, "socks4a") != 0 && strcmp(m_pScheme, "socks5") != 0)
        ReportMalformed(false, "Invalid proxy type", __LINE__, nullptr, "socks4, socks4a or socks5 as the scheme");

    m_pProxyBuffer = CopyText(m_pExtra);
    char* address = m_pProxyBuffer.get();
    char* at = strchr(address, '@');
    if (at != nullptr) {
        *at = '\0';
        m_pProxyUser = m_pProxyBuffer.get();
        char* colon = strchr(m_pProxyBuffer.get(), ':');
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
        ReportMalformed(false, "Invalid proxy", __LINE__, m_pScheme, nullptr);
}
