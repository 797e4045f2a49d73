#ifndef KQ_NETWORK_ADDRESSDIAGNOSTIC_H
#define KQ_NETWORK_ADDRESSDIAGNOSTIC_H

#include <string>

class CServiceName;

// Diagnostics about a front or name-server address that the library
// survives (the address is skipped for this round), one line each on
// standard error:
//   "<what> <address>: <cause>"
// The address is printed as CServiceName::PrintableLocation prints it,
// without a byte of a proxy's user name or password. The line
// goes out in one write, so lines of different connect threads do not mix.
void PrintAddressDiagnostic(const char* what, const CServiceName& name, const std::string& cause);
// The same for an address given as text.
void PrintAddressDiagnostic(const char* what, const char* location, const std::string& cause);

// The cause of a failed socket call: the system's text for the error
// number.
std::string ErrorNumberText(int error);

#endif
