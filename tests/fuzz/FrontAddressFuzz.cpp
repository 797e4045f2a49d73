// libFuzzer target for the judgement of front addresses and of their host
// texts, with the printing of addresses as an invariant. An input is a
// control byte and a body, read two ways:
//
// 1. The body as text. The host-text readers: a dotted IPv4 address that
//    ParseIPv4Text reads prints back as the same text; a host name starts
//    with a letter, holds letters, digits, '-' and '.' without an empty
//    label, and is never read as an address. The whole text judged as a
//    front (through the chain of every transport): an address that passes
//    parses, has a served scheme, ports 1 to 65535 (nothing behind a
//    proxy's), hosts of the readers' forms within the lookup limits, proxy
//    credentials the negotiation sends whole (socks5: a user name and a
//    password of at most 255 bytes each; socks4 and socks4a: a user id of
//    at most 253 bytes, no password), prints its front's host and port as
//    written, and a proxied one prints ending with the proxy's host and
//    port as written; the refusal is the problem with the printable
//    location put in (an empty text quoted as ""). The
//    printable location is empty only for an empty text, "***" where none
//    of the text is shown, or a start of the text without an at sign,
//    ending with a '/' or a front scheme's ':' (or empty), then, if at all,
//    "***@" and a start of what follows the text's last at sign; that
//    start ends before any parsed proxy user part. It is the text itself
//    where the text holds no at sign, and may be where the text's only
//    user part is literally "***".
// 2. An address built around a user name and a password: the control byte
//    picks the scheme (every front scheme, an unserved one, none), the
//    form (the user part behind the front's "host:port/", or right behind
//    "://" as URLs write it), whether the password begins with digits and
//    a '/' (so that "user:2024/" reads as a front's host and port) and
//    whether the final '@' is lost; the body gives, split at '\n', the
//    front, the user, the password and the rest. The user may hold '@',
//    the password '@' and ':'; every other byte of both (the password's
//    from behind that '/') has its high bit set, and the password begins
//    with 0x80 and ends with 0xff, so that they are the only bytes of 0x80
//    and above in the address: none of them may show in what is printed
//    (the printable location, the refusal and the problem, the fatal
//    report of an address that does not parse, the hosts of one that
//    passes, the resolver's cause for a host text that is no name), and
//    the printable location starts no later than the user does.
//
// The fatal report ends the process through _exit: while a parse runs it
// comes back here (FuzzFatalExit.h), its line read from standard output,
// which goes to a file of the target's own.

#include "network/CNetworkFactory.h"
#include "network/CServiceName.h"
#include "network/SocketUtil.h"
#include "platform/SocketApi.h"
#include "tests/fuzz/FuzzFatalExit.h"
#include "tests/support/UnnamedTempFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

int g_nStdout = -1;        // the file standard output goes to
FILE* g_pStderr = nullptr; // the stream standard error goes to while Said runs

// Ends the run at a broken invariant, naming its line.
void CheckAt(bool condition, int line)
{
    if (condition)
        return;
    fprintf(stderr, "FrontAddressFuzz.cpp:%d: invariant broken\n", line);
    abort();
}
#define Check(condition) CheckAt((condition), __LINE__)

bool HoldsHighByte(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// What standard output took since the last call; emptied.
std::string TakeStdout()
{
    fflush(stdout);
    std::string text;
    char buffer[4096];
    ssize_t n;
    off_t offset = 0;
    while ((n = pread(g_nStdout, buffer, sizeof(buffer), offset)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    Check(ftruncate(g_nStdout, 0) == 0);
    Check(lseek(g_nStdout, 0, SEEK_SET) == 0);
    return text;
}

// What the call writes on standard error (the stdio stream only: the
// fuzzer's own reports go on to the terminal meanwhile).
template <typename F>
std::string Said(F call)
{
    FILE* saved = stderr;
    stderr = g_pStderr;
    call();
    stderr = saved;
    fflush(g_pStderr);
    std::string text;
    rewind(g_pStderr);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), g_pStderr)) > 0)
        text.append(buffer, n);
    Check(ftruncate(fileno(g_pStderr), 0) == 0);
    rewind(g_pStderr);
    return text;
}

// Parses the text as the library does, in storage of the target's own (see
// ServiceNameFuzz.cpp). The object, or null after the fatal report, whose
// line goes to *report.
CServiceName* Parse(const char* text, void* storage, std::string* report)
{
    CServiceName* name = nullptr;
    int status = 0;
    if (FuzzCatchFatalExit([&] { name = new (storage) CServiceName(text); }, &status))
        return name;
    static_cast<CServiceName*>(storage)->CServiceName::~CServiceName();
    Check(status == 1); // only the fatal report ends a parse
    *report = TakeStdout();
    Check(!report->empty());
    return nullptr;
}

void CheckHostReaders(const char* text)
{
    struct in_addr address;
    if (ParseIPv4Text(text, &address)) {
        char back[INET_ADDRSTRLEN];
        Check(inet_ntop(AF_INET, &address, back, sizeof(back)) != nullptr);
        Check(strcmp(back, text) == 0);
        Check(!IsHostName(text));
    }
    if (IsHostName(text)) {
        Check(IsLetter(text[0]));
        for (const char* c = text; *c != '\0'; c++) {
            Check(IsLetter(*c) || (*c >= '0' && *c <= '9') || *c == '-' || *c == '.');
            Check(!(c[0] == '.' && c[1] == '.'));
        }
    }
    Check(IsIPv4HostText(text) == (IsHostName(text) || ParseIPv4Text(text, &address)));
}

bool IsServedPort(int port)
{
    return port >= 1 && port <= 65535;
}

// Whether the text is a scheme of the front forms, in any case, and a ':'.
bool IsFrontSchemeAndColon(const std::string& text)
{
    std::string lower;
    for (char c : text)
        lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    for (const char* scheme : {"tcp", "tcp6", "ssl", "ssl6", "socks4", "socks4a", "socks5"})
        if (lower == std::string(scheme) + ":")
            return true;
    return false;
}

// The printable location of the text against the text: empty only for an
// empty text; the whole text where it holds no at sign; "***" where nothing
// of it is shown; otherwise a start of the text without an at sign ending
// with a '/' or a front scheme's ':' (or empty), then, if at all, "***@"
// and a start of what follows the text's last at sign. The length of that
// start of the text goes to *head. A user part that is literally "***"
// prints as itself: the text then reads as its own mark, and is checked as
// one.
void CheckPrintable(const std::string& text, const std::string& printable, size_t* head)
{
    // Only an empty text prints as nothing, which a line would not show.
    Check(printable.empty() == text.empty());
    *head = printable.size();
    const size_t lastAt = text.rfind('@');
    if (printable == text && lastAt == std::string::npos)
        return;
    // The mark of a text none of which is shown.
    if (printable == "***") {
        *head = 0;
        return;
    }
    const size_t mark = printable.find("***@");
    *head = mark == std::string::npos ? printable.size() : mark;
    Check(text.compare(0, *head, printable, 0, *head) == 0);
    Check(printable.find('@') == (mark == std::string::npos ? std::string::npos : mark + 3));
    // A start that ends with a '/', or a front scheme with its ':' where
    // that scheme lost both '/' of its "://".
    Check(*head == 0 || printable[*head - 1] == '/' || IsFrontSchemeAndColon(printable.substr(0, *head)));
    if (mark == std::string::npos)
        return;
    Check(lastAt != std::string::npos);
    const std::string tail = printable.substr(mark + 4);
    Check(text.compare(lastAt + 1, tail.size(), tail) == 0);
}

// Reading 1: the body as text.
void JudgeText(const std::string& body, CNetworkFactory* chain)
{
    const char* text = body.c_str();
    CheckHostReaders(text);

    const std::string refusal = CServiceName::FrontRefusal(text, chain);
    const std::string problem = CServiceName::FrontProblem(text, chain);
    const std::string printable = CServiceName::PrintableLocation(text);
    Check(refusal.empty() == problem.empty());
    size_t head = 0;
    CheckPrintable(body, printable, &head);
    if (!refusal.empty()) {
        size_t form = problem.find(" (expected ");
        Check(form != std::string::npos);
        const std::string quoted = body.empty() ? "\"\"" : printable;
        Check(refusal == problem.substr(0, form) + ": " + quoted + problem.substr(form));
    }

    void* storage = ::operator new(sizeof(CServiceName));
    std::string report;
    CServiceName* name = Parse(text, storage, &report);
    if (name == nullptr) {
        Check(!refusal.empty()); // what does not parse never passes
        ::operator delete(storage);
        return;
    }
    if (refusal.empty()) {
        // Every line about an address that passes names its front.
        Check(printable.find(std::string(name->Host()) + ":" + name->PortText()) != std::string::npos);
        Check(chain->ServesScheme(name->Scheme()));
        Check(IsServedPort(name->Port()));
        if (!name->IsIPv6()) {
            Check(IsIPv4HostText(name->Host()) && IsHostNameWithinLimits(name->Host()));
            CheckHostReaders(name->Host());
        } else if (strchr(name->Host(), ':') == nullptr) {
            Check(IsHostNameWithinLimits(name->Host()));
        }
        if (name->HasProxy()) {
            Check(IsServedPort(name->ProxyPort()));
            Check(IsIPv4HostText(name->ProxyHost()) && IsHostNameWithinLimits(name->ProxyHost()));
            // The proxy's "host:port" ends the text: digits only behind its ':'.
            const char* lastAt = strrchr(name->Extra(), '@');
            const std::string proxy = lastAt != nullptr ? lastAt + 1 : name->Extra();
            const std::string proxyHost = std::string(name->ProxyHost()) + ":";
            Check(proxy.compare(0, proxyHost.size(), proxyHost) == 0);
            Check(proxy.find_first_not_of("0123456789", proxyHost.size()) == std::string::npos);
            Check(printable.size() >= proxy.size() &&
                  printable.compare(printable.size() - proxy.size(), proxy.size(), proxy) == 0);
            if (strcmp(name->ProxyType(), "socks5") == 0) {
                Check(strlen(name->ProxyUser()) <= kMaxSocks5Credential);
                Check(strlen(name->ProxyPassword()) <= kMaxSocks5Credential);
            } else {
                Check(strlen(name->ProxyUser()) <= kMaxSocks4UserId);
                Check(name->ProxyPassword()[0] == '\0');
            }
        }
    }
    // A parsed proxy user part starts no sooner than what is printed of the
    // text ends.
    if (strchr(name->Extra(), '@') != nullptr)
        Check(head <= body.size() - strlen(name->Extra()));
    Check(name->PrintableLocation() == printable);
    name->~CServiceName();
    ::operator delete(storage);
}

// The body's pieces, split at '\n'.
std::vector<std::string> Pieces(const std::string& body)
{
    std::vector<std::string> pieces(1);
    for (char c : body) {
        if (c == '\n' && pieces.size() < 4)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    pieces.resize(4);
    return pieces;
}

// The piece without the given bytes, and with the high bit of every byte
// cleared (such bytes are the password's).
std::string Plain(const std::string& piece, const char* without)
{
    std::string out;
    for (char c : piece) {
        char low = static_cast<char>(c & 0x7f);
        if (low != '\0' && strchr(without, low) == nullptr)
            out += low;
    }
    return out;
}

// The piece as a user name or a password: its bytes but zeros and the
// given ones, '@' and ':' as they are, every other with its high bit set.
std::string Secret(const std::string& piece, size_t from, const char* without)
{
    std::string out;
    for (size_t i = from; i < piece.size(); i++) {
        char c = piece[i];
        if (c == '\0' || strchr(without, c) != nullptr)
            continue;
        out += c == '@' || c == ':' ? c : static_cast<char>(c | 0x80);
    }
    return out;
}

const char* const kSchemes[] = {"tcp", "tcp6", "ssl", "ssl6", "socks4", "socks4a", "socks5", "udpp", "TCP", nullptr};
const size_t kSchemeCount = sizeof(kSchemes) / sizeof(kSchemes[0]);

// Reading 2: an address built around a password.
void JudgeBuilt(uint8_t control, const std::string& body, CNetworkFactory* chain)
{
    const char* scheme = kSchemes[control % kSchemeCount];
    const bool url = (control / kSchemeCount) % 2 == 1;
    const bool digits = (control / kSchemeCount / 2) % 2 == 1;
    // Behind the front's "host:port/", the final '@' and what follows it
    // lost.
    const bool noAt = !url && (control / kSchemeCount / 4) % 2 == 1;
    std::vector<std::string> pieces = Pieces(body);
    std::string front = Plain(pieces[0], "/@");
    // A user name ends at its first ':'.
    std::string user = Secret(pieces[1], 0, ":/");
    std::string rest = Plain(pieces[3], "");
    // The password: maybe digits (the piece's own, a sign before them
    // aside, or "2024") and a '/', then its other bytes between two of 0x80
    // and above.
    std::string password;
    size_t from = 0;
    if (digits) {
        if (from < pieces[2].size() && (pieces[2][from] == '-' || pieces[2][from] == '+'))
            password += pieces[2][from++];
        while (from < pieces[2].size() && pieces[2][from] >= '0' && pieces[2][from] <= '9')
            password += pieces[2][from++];
        if (password.empty() || password.back() < '0' || password.back() > '9')
            password += "2024";
        password += '/';
    }
    password += '\x80';
    password += Secret(pieces[2], from, "");
    password += '\xff';

    std::string address = scheme != nullptr ? std::string(scheme) + "://" : std::string();
    if (!url)
        address += front + "/";
    const size_t userStart = address.size();
    address += user + ":";
    address += password;
    if (!noAt)
        address += "@" + rest;
    const char* text = address.c_str();

    const std::string printable = CServiceName::PrintableLocation(text);
    Check(!HoldsHighByte(printable));
    size_t head = 0;
    CheckPrintable(address, printable, &head);
    Check(head <= userStart);
    Check(!HoldsHighByte(CServiceName::FrontRefusal(text, chain)));
    Check(!HoldsHighByte(CServiceName::FrontProblem(text, chain)));

    void* storage = ::operator new(sizeof(CServiceName));
    std::string report;
    CServiceName* name = Parse(text, storage, &report);
    if (name == nullptr) {
        Check(!HoldsHighByte(report));
        ::operator delete(storage);
        return;
    }
    Check(!HoldsHighByte(name->PrintableLocation()));
    Check(!HoldsHighByte(name->Describe("Invalid location")));
    Check(!HoldsHighByte(name->FrontRefusal(chain)));
    if (name->FrontRefusal(chain).empty()) {
        // The hosts a connect names in its lines.
        Check(!HoldsHighByte(name->Host()));
        Check(!HoldsHighByte(name->ProxyHost()));
    }
    if (!name->IsIPv6()) {
        // The front's host is the user name where the user part stands
        // right behind "://".
        if (!url)
            Check(!HoldsHighByte(name->Host()));
        // The line a connect prints about the address it would connect to,
        // for a host text that is no name (a name would be looked up:
        // never here).
        if (!IsHostName(name->HasProxy() ? name->ProxyHost() : name->Host())) {
            struct sockaddr_storage resolved;
            socklen_t length = 0;
            Check(!HoldsHighByte(Said([&] { ResolveConnectAddress(*name, &resolved, &length); })));
        }
    }
    name->~CServiceName();
    ::operator delete(storage);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The fatal reports go to standard output: to a file read back here.
    fflush(stdout);
    g_nStdout = memfd_create("front-address-stdout", 0);
    Check(g_nStdout >= 0 && dup2(g_nStdout, STDOUT_FILENO) == STDOUT_FILENO);
    g_pStderr = kqtest::UnnamedTempFile();
    Check(g_pStderr != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const uint8_t control = data[0];
    const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
    CNetworkFactory* chain = CNetworkFactory::GetHead();
    // Reading 1 up to the first zero, as a C text ends.
    JudgeText(std::string(raw.c_str()), chain);
    JudgeBuilt(control, raw, chain);
    return 0;
}
