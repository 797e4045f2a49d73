#include "network/AddressDiagnostic.h"

#include "network/CServiceName.h"

#include <cstdio>
#include <cstring>

namespace {

// strerror_r comes in two shapes: the XSI one answers 0 and fills the
// buffer, the GNU one answers the text.
[[maybe_unused]] const char* PickText(int result, const char* buffer)
{
    return result == 0 ? buffer : "unknown error";
}

[[maybe_unused]] const char* PickText(const char* result, const char* buffer)
{
    (void)buffer;
    return result;
}

} // namespace

void PrintAddressDiagnostic(const char* what, const CServiceName& name, const std::string& cause)
{
    PrintAddressDiagnostic(what, name.GetLocation(), cause);
}

void PrintAddressDiagnostic(const char* what, const char* location, const std::string& cause)
{
    std::string line = std::string(what) + " " + CServiceName::PrintableLocation(location) + ": " + cause + "\n";
    fputs(line.c_str(), stderr);
    fflush(stderr);
}

std::string ErrorNumberText(int error)
{
    char buffer[256] = "";
    return PickText(strerror_r(error, buffer, sizeof(buffer)), buffer);
}
