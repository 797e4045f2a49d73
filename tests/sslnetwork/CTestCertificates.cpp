#include "CTestCertificates.h"

#include "sslnetwork/CSslNetworkFactory.h"
#include "support/CChildProcess.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <unistd.h>

CTestCertificates::CTestCertificates() : m_openssl(OpenSslProgram())
{
}

std::string CTestCertificates::OpenSslProgram()
{
    return kqtest::CChildProcess::Find("openssl", {"/usr/bin/openssl"});
}

// Only our own program path and the private directory go into commands,
// run with the kit's fixed environment.
bool CTestCertificates::Run(const std::string& command)
{
    std::string full =
        "cd '" + m_dir.File("") + "' && " + kqtest::CChildEnvironment().ShellPrefix() + command + " >>openssl.log 2>&1";
    if (system(full.c_str()) != 0) {
        std::ifstream in(m_dir.File("openssl.log"));
        std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        m_error = "failed: " + command + "\n" + log;
        return false;
    }
    return true;
}

bool CTestCertificates::MakeCa(const char* name)
{
    return Run("'" + m_openssl + "' req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name +
               ".key -out " + name + ".pem -days 2 -subj '/CN=" + name + " test CA'");
}

bool CTestCertificates::MakeServer(const char* name, const char* ca, const char* altNames, bool rsa)
{
    std::string ext = std::string(name) + ".ext";
    {
        std::ofstream out(m_dir.File(ext));
        out << "subjectAltName=" << altNames << "\n"
            << "basicConstraints=CA:FALSE\n"
            << (rsa ? "keyUsage=digitalSignature,keyEncipherment\n" : "keyUsage=digitalSignature\n")
            << "extendedKeyUsage=serverAuth\n";
    }
    static int serial = 0x1000;
    serial++;
    std::string key = rsa ? "-newkey rsa:2048" : "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1";
    return Run("'" + m_openssl + "' req " + key + " -nodes -keyout " + name + ".key -out " + name +
               ".csr -subj '/CN=" + name + "'") &&
           Run("'" + m_openssl + "' x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
               ".key -set_serial " + std::to_string(serial) + " -days 2 -out " + name + ".pem -extfile " + ext);
}

bool CTestCertificates::Make()
{
    if (m_openssl.empty()) {
        m_error = "no openssl program";
        return false;
    }
    return MakeCa("ca") && MakeCa("rogueca") && MakeServer("good", "ca", "IP:127.0.0.1,IP:::1,DNS:localhost") &&
           MakeServer("ipv4only", "ca", "IP:127.0.0.1") &&
           MakeServer("wrongname", "ca", "DNS:front.example,IP:127.0.0.2") &&
           MakeServer("rogue", "rogueca", "IP:127.0.0.1,DNS:localhost") &&
           MakeServer("rsa", "ca", "IP:127.0.0.1", true);
}

const CTestCertificates* CTestCertificates::Shared(std::string* error)
{
    static std::unique_ptr<CTestCertificates> s_certificates;
    static std::string s_error;
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        std::unique_ptr<CTestCertificates> made(new CTestCertificates());
        if (!made->Make())
            s_error = made->GetError();
        else if (!g_SslNetworkFactory.AddTrustFile(made->Path("ca.pem").c_str()))
            s_error = "the test CA does not load";
        else
            s_certificates = std::move(made);
    });
    *error = s_error;
    return s_certificates.get();
}
