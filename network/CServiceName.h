#ifndef KQ_NETWORK_CSERVICENAME_H
#define KQ_NETWORK_CSERVICENAME_H

#include <cstddef>
#include <memory>
#include <string>

class CNetworkFactory;

// A parsed front or name-server address:
//   direct:  scheme "://" host [":" port] ["/" extra]
//   IPv6:    ("tcp6" | "ssl6") "://" address ":" port ["/"]
//            (split at the last ':' before a final '/')
//   proxied: ("socks4" | "socks4a" | "socks5") "://" fronthost ":" frontport
//            "/" [user [":" password] "@"] proxyhost ":" proxyport
//            (the user part ends at the last '@', so that a user name or a
//            password may hold one; the user name ends at its first ':';
//            whatever follows the proxy's port is kept in its text, and
//            FrontRefusal refuses it)
// A malformed location is a fatal error whose report quotes the location
// (as PrintableLocation prints it, an empty one as "") and the form
// expected. Every text part is empty
// (never null) and both ports are 0 unless the location sets them. Every
// copy of the location the object holds, the parsed proxy user and
// password among them, is wiped when the object is freed.
// Immutable after construction.
// Thread: immutable after construction; any thread.
class CServiceName
{
public:
    explicit CServiceName(const char* location);
    virtual ~CServiceName();
    CServiceName(const CServiceName&) = delete;
    CServiceName& operator=(const CServiceName&) = delete;

    const char* GetLocation() const { return m_pLocation.get(); }
    const char* Scheme() const { return m_pScheme; }
    const char* Host() const { return m_pHost; }
    int Port() const { return m_nPort; }
    // The front's port as written ("01" where Port() is 1).
    const char* PortText() const { return m_pPortText; }
    const char* Extra() const { return m_pExtra; }
    bool IsIPv6() const { return m_bIPv6; }
    const char* ProxyType() const { return m_pProxyType; }
    const char* ProxyHost() const { return m_pProxyHost; }
    int ProxyPort() const { return m_nProxyPort; }
    const char* ProxyUser() const { return m_pProxyUser; }
    const char* ProxyPassword() const { return m_pProxyPassword; }
    // True when the address names a SOCKS proxy.
    bool HasProxy() const { return m_pProxyType[0] != '\0'; }

    // The location as it may be printed, without a byte of a proxy's user
    // name or password:
    // - an address that passes (FrontRefusal's checks of every form, the
    //   scheme aside) prints whole, a proxied one as the parts the parse
    //   read: the front's "host:port/", "***@" where it names a user part,
    //   and the proxy's "host:port" (socks5://10.0.0.1:17001/***@10.0.0.2:1080);
    // - one that does not, and holds an '@', or behind "://" a '/' or a
    //   socks scheme, prints nothing after the front's "host:port/" where
    //   the front reads as one (socks5://10.0.0.1:17001/), nothing after
    //   "://" where it does not (socks5://), and as "***" with a scheme of
    //   other than letters, digits, '+', '-' and '.';
    // - one whose scheme lost a '/' of its "://" or both, and holds an '@'
    //   or a '/', prints as the text with its "://" would where the front's
    //   host and port read as such, the scheme's ':' and '/' as written
    //   (tcp:/10.0.0.5:17001 as it is, socks5:/10.0.0.1:17001/alice:s3cret
    //   as socks5:/10.0.0.1:17001/), and as the scheme, its ':' and '/'
    //   where they do not (tcp:/alice:s3cret as tcp:/), where the scheme is
    //   one of the front forms' in any case; otherwise, like any such text
    //   without a "://", as "***";
    // - any other prints as it is.
    // Only an empty location prints empty.
    // A "user:password" that lost its '@' (socks5://10.0.0.1:17001/
    // alice:1080) or a password that lost the '@' behind it (.../alice:
    // pw@ord10.0.0.2:1080) can read as an address that passes: its proxy
    // host and port then print, and nothing can tell the two apart.
    std::string PrintableLocation() const;
    // The same for any text.
    static std::string PrintableLocation(const char* location);
    // The form an address of the scheme should have, for diagnostics:
    // "tcp://host:port", "tcp6://address:port", the proxied form for the
    // socks schemes (a user id only for socks4 and socks4a, a user name and
    // a password for socks5).
    static std::string ExpectedForm(const char* scheme);
    // "<text>: <printable location> (expected <form of its scheme>)", the
    // message of a fatal report about this address (an empty location
    // quoted as "").
    std::string Describe(const char* text) const;

    // Judges the address as a front or name server to connect to through
    // the chain: its scheme written exactly as one of tcp, tcp6, ssl, ssl6,
    // socks4, socks4a, socks5 and served by some factory of the chain; a
    // host (for the IPv4 schemes a host name or a dotted IPv4 address, as
    // IsIPv4HostText reads them); a port of 1 to 5 digits from 1 to 65535
    // with nothing behind it (a '/' may end a direct address, IPv6 ones
    // too, nothing may follow a proxy's port); an IPv6 address without
    // brackets, numeric when it holds a ':'; for a proxy, such a host and
    // such a port, and credentials the negotiation sends whole: socks5 a
    // user name and a password of at most 255 bytes each, and no password
    // without a user name, socks4 and socks4a a user id of at most 253
    // bytes and no password. A host name (an IPv6 scheme's too) is of
    // IsHostName's form and keeps the limits of IsHostNameWithinLimits. RegisterFront, RegisterNameServer
    // and the fronts a name server names are judged by it alike.
    // Empty when the address passes; otherwise the refusal,
    //   "<problem>: <printable location> (expected <form>)"
    // with problem "Unknown channel in CServiceName", "Invalid location",
    // "Invalid host", "Invalid port", "Invalid ipv6 service name" or
    // "Invalid proxy", or the parser's own for a text that does not parse
    // ("empty location for service name: \"\" (expected <forms>)" for an
    // empty one, or a null one).
    std::string FrontRefusal(CNetworkFactory* chain) const;
    // The same for a text, never fatal: a text that does not parse is
    // refused with the parser's own problem.
    static std::string FrontRefusal(const char* location, CNetworkFactory* chain);
    // The refusal without the location: "<problem> (expected <form>)".
    static std::string FrontProblem(const char* location, CNetworkFactory* chain);
    // Ends the process unless the text passes FrontRefusal, with the
    // refusal as its fatal report: of the parser's kind and line for a text
    // that does not parse, otherwise "Invalid ipv6 service name" a design
    // error and the others runtime errors.
    static void RequireFront(const char* location, CNetworkFactory* chain);
    // The forms of the fronts the chain serves, for diagnostics.
    static std::string FrontForms(CNetworkFactory* chain);

private:
    // Why a location did not parse: the system's text (null while it
    // parsed), its kind, the line of the report and the form expected.
    struct TFailure
    {
        const char* text = nullptr;
        bool design = false;
        int line = 0;
        std::string expected;
    };

    // Parses quietly when quiet: a malformed location is kept as m_Failure
    // instead of being reported.
    CServiceName(const char* location, bool quiet);
    void Parse();
    // Records why the location is malformed: the system's text and the form
    // expected (that of the scheme unless given).
    void ReportMalformed(bool design, const char* text, int line, const char* scheme, const char* expected);
    // The fatal report: the system's text, the printable location and the
    // form expected.
    [[noreturn]] void ReportFatal(const TFailure& failure) const;
    // The location as a report or a refusal quotes it: printable, an empty
    // one as "".
    std::string ReportedLocation() const;
    void ParseProxy();
    // The problem FrontRefusal names, with the form expected and its kind;
    // null when the address passes.
    const char* Judge(CNetworkFactory* chain, std::string* expected, bool* design) const;
    // The same for the parts behind the scheme, whichever scheme it is.
    const char* JudgeForm(std::string* expected, bool* design) const;
    // Whether the front's host and port (the whole of an IPv6 address) are
    // of the forms JudgeForm takes, without an '@', behind a scheme of
    // letters, digits, '+', '-' and '.'.
    bool FrontParses() const;
    // Whether the address parsed and JudgeForm takes it.
    bool ParsesWhole() const;
    // The printable location of a text whose scheme is not followed by
    // "://": "***" unless the scheme is one of the front forms'.
    std::string MistypedPrintable() const;

    std::unique_ptr<char[]> m_pLocation;    // unmodified copy of the location
    std::unique_ptr<char[]> m_pBuffer;      // working copy, cut in place
    std::unique_ptr<char[]> m_pProxyBuffer; // working copy of the extra for the proxy parts
    size_t m_nLocationSize;                 // bytes of each of the first two copies
    size_t m_nProxySize;                    // bytes of the third
    // The text parts below point into the copies above, or to an empty text.
    const char* m_pScheme;
    const char* m_pHost;
    const char* m_pPortText; // as written, up to the '/' that ends it
    int m_nPort;
    const char* m_pExtra;
    bool m_bIPv6;
    const char* m_pProxyType;
    const char* m_pProxyHost;
    const char* m_pProxyPortText; // as written, to the end of the text
    int m_nProxyPort;
    const char* m_pProxyUser;
    const char* m_pProxyPassword;
    TFailure m_Failure;
};

#endif
