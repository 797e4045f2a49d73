/*
 * Builds the address diagnostic lines printed on standard error, and the text of a socket error
 * number; both overloads print through one helper.
 */
#include "network/AddressDiagnostic.h"

#include "network/CServiceName.h"

#include "platform/SocketApi.h"

#include <cstdio>

namespace {

void PrintDiagnosticLine(const std::string& line)
{
    fputs(line.c_str(), stderr);
    fflush(stderr);
}

} // namespace

void PrintAddressDiagnostic(const char* what, const CServiceName& name, const std::string& cause)
{
    // The whole line, newline included, is assembled before the single write.
    PrintDiagnosticLine(std::string(what) + " " + name.PrintableLocation() + ": " + cause + "\n");
}

void PrintAddressDiagnostic(const char* what, const char* location, const std::string& cause)
{
    PrintDiagnosticLine(std::string(what) + " " + CServiceName::PrintableLocation(location) + ": " + cause + "\n");
}

std::string ErrorNumberText(int error)
{
    char buffer[256] = "";
    return SystemErrorText(error, buffer, sizeof(buffer));
}
