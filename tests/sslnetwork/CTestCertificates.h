#ifndef KQ_TESTS_SSLNETWORK_CTESTCERTIFICATES_H
#define KQ_TESTS_SSLNETWORK_CTESTCERTIFICATES_H

// Certificates made for the tests with the openssl program, in a private
// temporary directory (removed with the object):
//   ca.pem                    the test CA the client is told to trust
//   good.pem / good.key       signed by it, names 127.0.0.1, ::1 and localhost
//   ipv4only.pem / .key       signed by it, names 127.0.0.1 only
//   wrongname.pem / .key      signed by it, names front.example and 127.0.0.2
//   rogue.pem / rogue.key     names 127.0.0.1 and localhost, signed by another CA
//   rsa.pem / rsa.key         an RSA key (for RSA key exchange, which needs no
//                             signature), signed by the test CA, names 127.0.0.1

#include "support/CTempDir.h"

#include <string>
#include <vector>

class CTestCertificates
{
public:
    CTestCertificates();

    // The openssl program, or empty when it is not installed.
    static std::string OpenSslProgram();
    // The certificates of this test program, made on first use, with the
    // test CA trusted by the library's TLS factory; null when that failed
    // (the reason in *error).
    static const CTestCertificates* Shared(std::string* error);

    bool Make();
    const std::string& GetError() const { return m_error; }
    std::string Path(const char* file) const { return m_dir.File(file); }

private:
    bool Run(const std::vector<std::string>& arguments);
    bool MakeCa(const char* name);
    bool MakeServer(const char* name, const char* ca, const char* altNames, bool rsa = false);

    CTempDir m_dir;
    std::string m_openssl;
    std::string m_error;
};

#endif
