#include "network/AddressDiagnostic.h"

#include "network/CServiceName.h"

#include "platform/SocketApi.h"

#include <cstdio>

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
    return SystemErrorText(error, buffer, sizeof(buffer));
}
