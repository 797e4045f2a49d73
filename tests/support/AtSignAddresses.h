#ifndef KQ_TESTS_SUPPORT_ATSIGNADDRESSES_H
#define KQ_TESTS_SUPPORT_ATSIGNADDRESSES_H

// Test kit: proxied addresses whose user name or password holds an '@', for
// the death tests of both facades' RegisterFront and RegisterNameServer.
//   kAtSignCases                     - the table: '@' in the user, in the
//                                      password, in both, each also with its
//                                      final '@' lost
//   AtSignAddress(c, proxyPort)      - the address of a case
//   RegisterAtSignAndEnd(api, c, ns) - the child: registers the address
//                                      (and connects it where the case
//                                      says so), then ends with status 0
//   AtSignOutput(c)                  - what the child's output must be
//   ExpectAtSignRegistration(param, create)
//                                    - the death test of a case and a
//                                      registration (TAtSignParam: true for
//                                      RegisterNameServer) with the API
//                                      object create() makes
// The user names and passwords are made of the letters J, K, Q, V, W, X, Y
// and Z besides '@' and ':', which nothing else the library prints holds:
// not one of them may show.

#include "support/DeathText.h"
#include "support/LoopbackListener.h"
#include "support/StderrCapture.h"
#include "support/Wait.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <unistd.h>

namespace kqtest {

struct TAtSignCase
{
    const char* user;
    const char* password;
    bool atLost;         // the '@' before the proxy's host and port lost
    bool connect;        // Init and a connect attempt after the registration
    const char* refusal; // the fatal line's start; empty: the address passes
};

#define KQ_AT_SIGN_PROXY_FORM "(expected socks5://host:port/[user[:password]@]proxyhost:proxyport"

const TAtSignCase kAtSignCases[] = {
    {"JK@VQ", "XZWY", false, true, ""},
    {"JKVQ", "XZ@WY", false, true, ""},
    {"J@KV", "X:Z@W@Y", false, true, ""},
    // The final '@' lost: what follows the last '@' left is no host and
    // port, refused with nothing printed behind the front.
    {"JK@VQ", "XZWY", true, false, "RuntimeError:Invalid proxy: socks5://127.0.0.1:1/ " KQ_AT_SIGN_PROXY_FORM ")"},
    {"JKVQ", "XZ@W_Y", true, false,
     "RuntimeError:Invalid proxy: socks5://127.0.0.1:1/ " KQ_AT_SIGN_PROXY_FORM ", the proxy host "},
    {"J@KV", "X:Z@W_Y", true, false,
     "RuntimeError:Invalid proxy: socks5://127.0.0.1:1/ " KQ_AT_SIGN_PROXY_FORM ", the proxy host "},
    // ... or the password's own last '@' reads as the final one.
    {"JKVQ", "XZ@", true, true, ""},
    // ... or the password's tail reads as the proxy's host name
    // ("WY127.0.0.1"): nothing tells it from a well-formed address. It is
    // registered only, as a connect would look the name up.
    {"JKVQ", "XZ@WY", true, false, ""},
};

#undef KQ_AT_SIGN_PROXY_FORM

inline std::string AtSignAddress(const TAtSignCase& c, int proxyPort)
{
    return std::string("socks5://127.0.0.1:1/") + c.user + ":" + c.password + (c.atLost ? "" : "@") +
           "127.0.0.1:" + std::to_string(proxyPort);
}

inline void PrintTo(const TAtSignCase& c, std::ostream* out)
{
    *out << '"' << c.user << ':' << c.password << (c.atLost ? "" : "@") << '"';
}

// The child of a death test: registers the case's address with a proxy
// that refuses connections, connects it where the case says so (until the
// connect's failure is printed, then releases the object), and ends.
template <typename TApi>
void RegisterAtSignAndEnd(TApi* api, const TAtSignCase& c, bool nameServer)
{
    StdoutToStderr();
    if (api == nullptr)
        _exit(3);
    CLoopbackListener proxy(CLoopbackListener::CLOSED);
    std::string address = AtSignAddress(c, proxy.Port());
    if (nameServer)
        api->RegisterNameServer(&address[0]);
    else
        api->RegisterFront(&address[0]);
    std::string said;
    if (c.connect) {
        CStderrCapture capture;
        api->Init();
        WaitUntil([&] { return capture.Contains("Can not connect to"); });
        said = capture.Text();
    }
    // The object's threads end before the process does (Wine can deadlock
    // ending a process from one thread while others run).
    if (c.connect)
        api->Release();
    fputs((said + "registered\n").c_str(), stderr);
    fflush(stderr);
    _exit(0);
}

// The output of the child: the refusal, or the connect's failure that
// shows the proxy's host and port only; never a letter of the user name or
// the password.
// (Plain text checks, no character classes: the Windows build's regular
// expressions have none.)
inline bool HoldsNoSecretLetter(const std::string& said)
{
    return said.find_first_of("JKQVWXYZ") == std::string::npos;
}

inline bool SaysCannotConnectThroughTheProxy(const std::string& said)
{
    const std::string start = "Can not connect to socks5://127.0.0.1:1/***@127.0.0.1:";
    const size_t at = said.find(start);
    if (at == std::string::npos)
        return false;
    size_t i = at + start.size();
    const size_t digits = i;
    while (i < said.size() && said[i] >= '0' && said[i] <= '9')
        ++i;
    return i > digits && said.compare(i, 2, ": ") == 0;
}

inline bool EndsRegistered(const std::string& said)
{
    const std::string end = "registered\n";
    return said.size() >= end.size() && said.compare(said.size() - end.size(), end.size(), end) == 0;
}

inline ::testing::Matcher<const std::string&> AtSignOutput(const TAtSignCase& c)
{
    using ::testing::AllOf;
    using ::testing::ContainsRegex;
    using ::testing::Eq;
    using ::testing::Truly;
    const ::testing::Matcher<const std::string&> noSecret = Truly(HoldsNoSecretLetter);
    if (c.refusal[0] != '\0')
        return AllOf(ContainsRegex("^" + LiteralText(c.refusal)), noSecret);
    if (!c.connect)
        return Eq(std::string("registered\n"));
    return AllOf(Truly(SaysCannotConnectThroughTheProxy), Truly(EndsRegistered), noSecret);
}

using TAtSignParam = std::tuple<TAtSignCase, bool>;

template <typename TCreate>
void ExpectAtSignRegistration(const TAtSignParam& param, TCreate create)
{
    const TAtSignCase& c = std::get<0>(param);
    EXPECT_EXIT(RegisterAtSignAndEnd(create(), c, std::get<1>(param)),
                ::testing::ExitedWithCode(c.refusal[0] != '\0' ? 1 : 0), AtSignOutput(c));
}

} // namespace kqtest

#endif
