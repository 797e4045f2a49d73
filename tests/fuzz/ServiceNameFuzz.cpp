// libFuzzer target for the parser of front and name-server addresses on
// arbitrary text. A well-formed address is parsed and every part read; a
// malformed one must end in the fatal report (the process would end there),
// never in a read past the text. The report's end of the process is caught
// here: this program's own _exit returns to the target while a parse runs.

#include "network/CServiceName.h"
#include "tests/fuzz/FuzzFatalExit.h"

#include <initializer_list>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The reports go to standard output; keep the run's log readable.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    // An exactly sized text (no byte after its terminating zero).
    size_t length = strnlen(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<char[]> text(new char[length + 1]);
    memcpy(text.get(), data, length);
    text[length] = '\0';

    // The object is built in storage of the target's own, so that a parse
    // left by the report can be taken apart here: every copy the object
    // holds is null until made, and its destructor frees what was made.
    // Without that, each refused address would leave its copies behind and
    // a long run would grow without bound.
    void* const storage = ::operator new(sizeof(CServiceName));
    CServiceName* name = nullptr;
    int status = 0;
    if (!FuzzCatchFatalExit([&] { name = new (storage) CServiceName(text.get()); }, &status)) {
        static_cast<CServiceName*>(storage)->CServiceName::~CServiceName();
        ::operator delete(storage);
        if (status != 1)
            abort(); // only the fatal report ends a parse
        return 0;
    }

    unsigned sum = 0;
    for (const char* part : {name->GetLocation(), name->Scheme(), name->Host(), name->Extra(), name->ProxyType(),
                             name->ProxyHost(), name->ProxyUser(), name->ProxyPassword()}) {
        if (part == nullptr)
            abort();
        sum += static_cast<unsigned>(strlen(part));
    }
    if (strcmp(name->GetLocation(), text.get()) != 0)
        abort();
    // Both ports may be as large as an int holds: add them unsigned.
    sum += static_cast<unsigned>(name->Port()) + static_cast<unsigned>(name->ProxyPort()) + (name->IsIPv6() ? 1u : 0u) +
           (name->HasProxy() ? 1u : 0u);
    name->~CServiceName();
    ::operator delete(storage);
    return static_cast<int>(sum & 0);
}
