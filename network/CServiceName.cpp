#include "network/CServiceName.h"

#include "datastruct/SecureWipe.h"
#include "network/CNetworkFactory.h"
#include "network/SocketUtil.h"
#include "platform/FatalError.h"
#include "platform/SocketApi.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#define KQ_SOURCE_FILE "..\\..\\source\\network\\ServiceName"

namespace {

char g_emptyText[1] = {'\0'};

// What an address prints as when no part of it may be shown.
const char kHiddenLocation[] = "***";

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

// A copy of the text with its terminating zero; *size takes its bytes.
std::unique_ptr<char[]> CopyText(const char* text, size_t* size)
{
    *size = strlen(text) + 1;
    std::unique_ptr<char[]> copy(new char[*size]);
    memcpy(copy.get(), text, *size);
    return copy;
}

void WipeCopy(std::unique_ptr<char[]>& copy, size_t size)
{
    if (copy != nullptr)
        SecureWipe(copy.get(), size);
}

// First ':' or '/' in text, or its terminating zero.
char* FindColonOrSlash(char* text)
{
    while (*text != '\0' && *text != ':' && *text != '/')
        text++;
    return text;
}

bool IsSchemeText(const char* text)
{
    for (const char* c = text; *c != '\0'; c++)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '+' ||
              *c == '-' || *c == '.'))
            return false;
    return true;
}

// The schemes of the addresses a front or name server may have, as each is
// written, with the form of what follows "://": the one text every
// diagnostic takes a form from. The chain decides which of them this
// library serves.
struct TFrontScheme
{
    const char* scheme;
    const char* form;
};
const TFrontScheme kFrontSchemes[] = {
    {"tcp", "host:port"},
    {"tcp6", "address:port"},
    {"ssl", "host:port"},
    {"ssl6", "address:port"},
    {"socks4", "host:port/[user@]proxyhost:proxyport"},
    {"socks4a", "host:port/[user@]proxyhost:proxyport"},
    {"socks5", "host:port/[user[:password]@]proxyhost:proxyport"},
};

const TFrontScheme* FindFrontScheme(const char* scheme)
{
    for (const TFrontScheme& known : kFrontSchemes)
        if (strcmp(scheme, known.scheme) == 0)
            return &known;
    return nullptr;
}

// Whether the first length bytes of text are a scheme of the front forms,
// letters compared in any case (ASCII by hand, whatever the locale).
bool IsFrontSchemeInAnyCase(const char* text, size_t length)
{
    for (const TFrontScheme& known : kFrontSchemes) {
        if (strlen(known.scheme) != length)
            continue;
        size_t i = 0;
        while (i < length) {
            char c = text[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (c != known.scheme[i])
                break;
            i++;
        }
        if (i == length)
            return true;
    }
    return false;
}

} // namespace

std::string CServiceName::PrintableLocation(const char* location)
{
    if (location == nullptr)
        return std::string();
    CServiceName name(location, true);
    return name.PrintableLocation();
}

std::string CServiceName::PrintableLocation() const
{
    const char* location = m_pLocation.get();
    const char* end = location + strlen(location);
    if (ParsesWhole()) {
        if (!HasProxy())
            return std::string(location, end); // no '@' in it: nothing to hide
        // The parts the parse read, a mark in place of a user part: the user
        // and the password are never copied.
        return std::string(m_pScheme) + "://" + m_pHost + ":" + m_pPortText + "/" +
               (strchr(m_pExtra, '@') != nullptr ? "***@" : "") + m_pProxyHost + ":" + m_pProxyPortText;
    }
    // Where a user part may stand (an '@'; behind "://", a '/' or a proxy
    // named) and the address does not read whole, no reading of it is
    // sure: nothing of it is printed after the front, nor after the scheme
    // when the front does not read either.
    const bool hostRead = m_pHost != g_emptyText; // the parse got past "://"
    const char* afterScheme = hostRead ? location + (m_pHost - m_pBuffer.get()) : location;
    if (strchr(location, '@') == nullptr && strchr(afterScheme, '/') == nullptr &&
        !(hostRead && strncmp(m_pScheme, "socks", 5) == 0))
        return std::string(location, end);
    if (FrontParses()) {
        // The location up to the end of the front's port text (the '/'
        // behind it, or the end).
        const char* frontEnd = location + (m_pPortText - m_pBuffer.get()) + strlen(m_pPortText);
        std::string printable(location, frontEnd);
        if (frontEnd != end)
            printable += '/';
        return printable;
    }
    // A scheme is printed only where it reads as one (letters, digits, '+',
    // '-' and '.'), never what may be a user part in its place.
    if (hostRead && IsSchemeText(m_pScheme))
        return std::string(m_pScheme) + "://";
    if (!hostRead)
        return MistypedPrintable();
    return kHiddenLocation;
}

std::string CServiceName::MistypedPrintable() const
{
    // A scheme of the front forms (in any case) that lost a '/' or both
    // ("tcp:/10.0.0.5:17001", "socks5:10.0.0.1:17001/..."): printed as
    // the same text with its "://" would be, with the scheme's ':' and
    // its '/' as written, where the front's host and port read as such;
    // the scheme alone where they do not ("tcp:/alice:s3cret" may be a
    // user part behind a front's '/'). Anything else before a ':' may be
    // a user name.
    const char* location = m_pLocation.get();
    const char* colon = strchr(location, ':');
    if (colon == nullptr || !IsFrontSchemeInAnyCase(location, static_cast<size_t>(colon - location)))
        return kHiddenLocation;
    const char* rest = colon[1] == '/' ? colon + 2 : colon + 1;
    const std::string written(location, rest);
    // The text rebuilt with its "://", wiped after use like every copy.
    const std::string head = std::string(location, colon) + "://";
    const size_t restSize = strlen(rest) + 1;
    std::unique_ptr<char[]> whole(new char[head.size() + restSize]);
    memcpy(whole.get(), head.data(), head.size());
    memcpy(whole.get() + head.size(), rest, restSize);
    std::string printable;
    {
        CServiceName name(whole.get(), true);
        if (name.FrontParses())
            printable = name.PrintableLocation();
    }
    if (printable.empty())
        return written;
    SecureWipe(whole.get(), head.size() + restSize);
    if (printable.compare(0, head.size(), head) != 0)
        return kHiddenLocation;
    return written + printable.substr(head.size());
}

std::string CServiceName::ExpectedForm(const char* scheme)
{
    if (scheme == nullptr)
        scheme = "";
    // The UDP peer of a market-data front is written as a TCP front is.
    const TFrontScheme* known = FindFrontScheme(strcmp(scheme, "udpp") == 0 ? "tcp" : scheme);
    if (known == nullptr)
        return ExpectedForm("tcp") + " or " + ExpectedForm("socks5");
    return std::string(scheme) + "://" + known->form;
}

std::string CServiceName::ReportedLocation() const
{
    // An empty address prints as nothing, which a line would not show.
    if (m_pLocation.get()[0] == '\0')
        return "\"\"";
    return PrintableLocation();
}

std::string CServiceName::Describe(const char* text) const
{
    return std::string(text) + ": " + ReportedLocation() + " (expected " + ExpectedForm(m_pScheme) + ")";
}

void CServiceName::ReportMalformed(bool design, const char* text, int line, const char* scheme, const char* expected)
{
    m_Failure.text = text;
    m_Failure.design = design;
    m_Failure.line = line;
    m_Failure.expected = expected != nullptr ? std::string(expected) : ExpectedForm(scheme);
}

void CServiceName::ReportFatal(const TFailure& failure) const
{
    // The report ends the process: the text is copied to the stack first, so
    // that nothing it was built from stays allocated on the way out.
    char message[1024];
    {
        std::string problem = std::string(failure.text) + ": ";
        std::string form = " (expected " + failure.expected + ")";
        std::string location = ReportedLocation();
        // A location too long for the report loses its middle, never the
        // problem or the form expected.
        size_t room = sizeof(message) - 1;
        size_t around = problem.size() + form.size();
        if (around + location.size() > room && around + 16 <= room) {
            size_t keep = room - around - 3;
            location = location.substr(0, keep - keep / 4) + "..." + location.substr(location.size() - keep / 4);
        }
        std::string built = problem + location + form;
        snprintf(message, sizeof(message), "%s", built.c_str());
    }
    if (failure.design)
        ReportDesignErrorAt(message, failure.line, KQ_SOURCE_FILE);
    ReportRuntimeErrorAt(message, failure.line, KQ_SOURCE_FILE);
}

CServiceName::CServiceName(const char* location) : CServiceName(location, false)
{
}

CServiceName::CServiceName(const char* location, bool quiet)
    : m_nLocationSize(0), m_nProxySize(0), m_pScheme(g_emptyText), m_pHost(g_emptyText), m_pPortText(g_emptyText),
      m_nPort(0), m_pExtra(g_emptyText), m_bIPv6(false), m_pProxyType(g_emptyText), m_pProxyHost(g_emptyText),
      m_pProxyPortText(g_emptyText), m_nProxyPort(0), m_pProxyUser(g_emptyText), m_pProxyPassword(g_emptyText)
{
    if (location == nullptr)
        location = "";
    m_pLocation = CopyText(location, &m_nLocationSize);
    m_pBuffer = CopyText(location, &m_nLocationSize);
    if (location[0] == '\0')
        ReportMalformed(true, "empty location for service name", __LINE__, "", nullptr);
    else
        Parse();
    if (m_Failure.text != nullptr && !quiet)
        ReportFatal(m_Failure);
}

CServiceName::~CServiceName()
{
    // The location may hold a proxy's user and password, and so may the
    // working copies cut from it.
    WipeCopy(m_pLocation, m_nLocationSize);
    WipeCopy(m_pBuffer, m_nLocationSize);
    WipeCopy(m_pProxyBuffer, m_nProxySize);
}

void CServiceName::Parse()
{
    char* scheme = m_pBuffer.get();
    m_pScheme = scheme;

    char* colon = strchr(scheme, ':');
    if (colon == nullptr)
        return; // a bare scheme: every other part stays empty
    *colon = '\0';
    if (colon[1] != '/' || colon[2] != '/')
        return ReportMalformed(false, "Invalid location", __LINE__, scheme, nullptr);
    char* host = colon + 3;
    m_pHost = host;

    if (strcmp(scheme, "tcp6") == 0 || strcmp(scheme, "ssl6") == 0) {
        m_bIPv6 = true;
        // A '/' may end it, as it may end a direct address of the other
        // schemes; the port follows the last ':' before it.
        const size_t length = strlen(host);
        if (length > 0 && host[length - 1] == '/')
            host[length - 1] = '\0';
        char* last = strrchr(host, ':');
        if (last == nullptr)
            return ReportMalformed(true, "Invalid ipv6 service name", __LINE__, scheme, nullptr);
        *last = '\0';
        m_pPortText = last + 1;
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
        m_pPortText = portText;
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
        return ReportMalformed(false, "Invalid proxy type", __LINE__, nullptr,
                               "socks4, socks4a or socks5 as the scheme");

    m_pProxyBuffer = CopyText(m_pExtra, &m_nProxySize);
    char* address = m_pProxyBuffer.get();
    // The user part ends at the last '@': the proxy's host and port hold
    // none, a user name or a password may.
    char* at = strrchr(address, '@');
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
        m_pProxyPortText = stop + 1;
        m_nProxyPort = ReadPort(stop + 1); // digits end at a '/', which stays
    }
    if (m_nProxyPort == 0)
        return ReportMalformed(false, "Invalid proxy", __LINE__, m_pScheme, nullptr);
}

namespace {

bool IsServedFrontScheme(const char* scheme, CNetworkFactory* chain)
{
    return FindFrontScheme(scheme) != nullptr && chain != nullptr && chain->ServesScheme(scheme);
}

// A port as an address writes it: one to five digits, 1 to 65535, nothing
// else up to its end.
bool IsPortText(const char* text)
{
    size_t length = strlen(text);
    if (length == 0 || length > 5)
        return false;
    int value = 0;
    for (const char* c = text; *c != '\0'; c++) {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + (*c - '0');
    }
    return value >= 1 && value <= 65535;
}

// A numeric IPv6 address (a scope such as %eth0 allowed).
bool IsIPv6Literal(const char* host)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0)
        return false;
    freeaddrinfo(found);
    return true;
}

} // namespace

std::string CServiceName::FrontForms(CNetworkFactory* chain)
{
    std::string forms;
    int count = 0;
    const bool socks4 = IsServedFrontScheme("socks4", chain);
    const bool socks4a = IsServedFrontScheme("socks4a", chain);
    for (const TFrontScheme& known : kFrontSchemes) {
        if (!IsServedFrontScheme(known.scheme, chain))
            continue;
        // socks4 and socks4a share one form, said once for both.
        if (socks4 && socks4a && strcmp(known.scheme, "socks4a") == 0)
            continue;
        std::string form = ExpectedForm(known.scheme);
        if (socks4 && socks4a && strcmp(known.scheme, "socks4") == 0)
            form = "socks4|" + ExpectedForm("socks4a");
        forms += (count++ == 0 ? "" : ", ") + form;
    }
    return count > 1 ? "one of " + forms : forms;
}

const char* CServiceName::Judge(CNetworkFactory* chain, std::string* expected, bool* design) const
{
    *design = false;
    if (m_Failure.text != nullptr) {
        // An empty address, like a bare word, is expected in a form the
        // chain serves.
        *expected = m_pLocation.get()[0] == '\0' ? FrontForms(chain) : m_Failure.expected;
        *design = m_Failure.design;
        return m_Failure.text;
    }
    const char* scheme = m_pScheme;
    if (strchr(m_pLocation.get(), ':') == nullptr) {
        // A bare word: no "://" at all.
        *expected = FrontForms(chain);
        return "Invalid location";
    }
    if (!IsServedFrontScheme(scheme, chain)) {
        // Schemes are compared as written: "TCP" is not "tcp".
        std::string lower(scheme);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (lower != scheme && IsServedFrontScheme(lower.c_str(), chain))
            *expected = ExpectedForm(lower.c_str()) + ", the scheme in lower case";
        else
            *expected = FrontForms(chain);
        return "Unknown channel in CServiceName";
    }
    return JudgeForm(expected, design);
}

const char* CServiceName::JudgeForm(std::string* expected, bool* design) const
{
    *design = false;
    const char* scheme = m_pScheme;
    *expected = ExpectedForm(scheme);
    const char* hostStart = m_pLocation.get() + (m_pHost - m_pBuffer.get());
    if (m_bIPv6) {
        if (hostStart[0] == '[') {
            // The address goes without brackets: the port follows its last ':'.
            *expected += ", the address without brackets (" + std::string(scheme) + "://::1:17001)";
            *design = true;
            return "Invalid ipv6 service name";
        }
        if (m_pHost[0] == '\0' || (strchr(m_pHost, ':') != nullptr && !IsIPv6Literal(m_pHost)) ||
            !IsPortText(m_pPortText)) {
            *design = true;
            return "Invalid ipv6 service name";
        }
        // A name (no ':') is read as the IPv4 schemes' names are: a text
        // the resolver would take for something else is none.
        if (strchr(m_pHost, ':') == nullptr && !IsHostName(m_pHost)) {
            *expected += std::string(", the host ") + kHostNameForm + ", or a numeric IPv6 address";
            *design = true;
            return "Invalid ipv6 service name";
        }
        // A name too long for any lookup would fail every connect.
        if (strchr(m_pHost, ':') == nullptr && !IsHostNameWithinLimits(m_pHost)) {
            *expected += std::string(", the host ") + kHostNameLimits;
            *design = true;
            return "Invalid ipv6 service name";
        }
        return nullptr;
    }
    if (hostStart[0] == '[') {
        // An IPv6 address in brackets given to an IPv4 scheme.
        if (strcmp(scheme, "tcp") == 0 || strcmp(scheme, "ssl") == 0)
            *expected += "; an IPv6 address: " + std::string(scheme) + "6://address:port";
        return "Invalid location";
    }
    if (m_pHost[0] == '\0')
        return "Invalid location";
    // Read exactly as the connect reads it: a text the C library would take
    // for another address (octal, short forms, trailing words) is none.
    if (!IsIPv4HostText(m_pHost)) {
        *expected += std::string(", the host ") + kIPv4HostForms;
        return "Invalid host";
    }
    // A name too long for any lookup would fail every connect.
    if (!IsHostNameWithinLimits(m_pHost)) {
        *expected += std::string(", the host ") + kHostNameLimits;
        return "Invalid host";
    }
    if (!IsPortText(m_pPortText))
        return "Invalid port";
    if (!HasProxy()) {
        // Nothing follows the port but an optional '/'.
        if (m_pExtra[0] != '\0')
            return "Invalid location";
        return nullptr;
    }
    // Nothing follows the proxy's port.
    if (m_pProxyHost[0] == '\0' || !IsPortText(m_pProxyPortText))
        return "Invalid proxy";
    if (!IsIPv4HostText(m_pProxyHost)) {
        *expected += std::string(", the proxy host ") + kIPv4HostForms;
        return "Invalid proxy";
    }
    if (!IsHostNameWithinLimits(m_pProxyHost)) {
        *expected += std::string(", the proxy host ") + kHostNameLimits;
        return "Invalid proxy";
    }
    // SOCKS5 sends each with a one-byte length: a longer one would fail
    // every connect attempt.
    if (strcmp(m_pProxyType, "socks5") == 0 &&
        (strlen(m_pProxyUser) > kMaxSocks5Credential || strlen(m_pProxyPassword) > kMaxSocks5Credential)) {
        *expected += ", the proxy user name and password at most 255 bytes each";
        return "Invalid proxy";
    }
    // Nor can it send a password without a user name: the password would
    // be dropped, and the proxy offered no authentication.
    if (strcmp(m_pProxyType, "socks5") == 0 && m_pProxyUser[0] == '\0' && m_pProxyPassword[0] != '\0') {
        *expected += ", a proxy user name with the password";
        return "Invalid proxy";
    }
    // SOCKS4 and 4a send a user id and nothing else: neither a password nor
    // a longer id could be sent as given.
    if (strcmp(m_pProxyType, "socks5") != 0) {
        if (m_pProxyPassword[0] != '\0') {
            *expected += std::string(", no proxy password (") + m_pProxyType + " carries a user id only)";
            return "Invalid proxy";
        }
        if (strlen(m_pProxyUser) > kMaxSocks4UserId) {
            *expected += ", the proxy user id at most 253 bytes";
            return "Invalid proxy";
        }
    }
    return nullptr;
}

bool CServiceName::FrontParses() const
{
    if (m_pHost == g_emptyText || !IsSchemeText(m_pScheme) || m_pHost[0] == '\0' || strchr(m_pHost, '@') != nullptr ||
        !IsPortText(m_pPortText))
        return false;
    if (!m_bIPv6)
        return IsIPv4HostText(m_pHost) && IsHostNameWithinLimits(m_pHost);
    if (m_pHost[0] == '[')
        return false;
    return strchr(m_pHost, ':') != nullptr ? IsIPv6Literal(m_pHost)
                                           : IsHostName(m_pHost) && IsHostNameWithinLimits(m_pHost);
}

bool CServiceName::ParsesWhole() const
{
    if (m_Failure.text != nullptr || !FrontParses())
        return false;
    std::string expected;
    bool design = false;
    return JudgeForm(&expected, &design) == nullptr;
}

std::string CServiceName::FrontRefusal(CNetworkFactory* chain) const
{
    std::string expected;
    bool design = false;
    const char* problem = Judge(chain, &expected, &design);
    if (problem == nullptr)
        return std::string();
    return std::string(problem) + ": " + ReportedLocation() + " (expected " + expected + ")";
}

std::string CServiceName::FrontProblem(const char* location, CNetworkFactory* chain)
{
    CServiceName name(location, true);
    std::string expected;
    bool design = false;
    const char* problem = name.Judge(chain, &expected, &design);
    if (problem == nullptr)
        return std::string();
    return std::string(problem) + " (expected " + expected + ")";
}

std::string CServiceName::FrontRefusal(const char* location, CNetworkFactory* chain)
{
    CServiceName name(location, true);
    return name.FrontRefusal(chain);
}

void CServiceName::RequireFront(const char* location, CNetworkFactory* chain)
{
    CServiceName name(location, true);
    TFailure failure;
    failure.text = name.Judge(chain, &failure.expected, &failure.design);
    // A text that does not parse keeps the parser's line.
    failure.line = name.m_Failure.text != nullptr ? name.m_Failure.line : __LINE__;
    if (failure.text != nullptr)
        name.ReportFatal(failure);
}
