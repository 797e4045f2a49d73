/*
 * Makes a set of test certificates by running the openssl program with argument vectors inside the
 * object's private temporary directory. Make first creates two CAs and then server certificates
 * signed by them, and it stops at the first step that fails. Every step goes through Run, which
 * keeps the failing command and its output in m_error. Shared makes one set per process under
 * call_once and has the TLS factory trust ca.pem; later calls get the same pointer or the same
 * error.
 */
#include "CTestCertificates.h"

#include "sslnetwork/CSslNetworkFactory.h"
#include "support/CChildProcess.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

CTestCertificates::CTestCertificates() : m_openssl(OpenSslProgram())
{
}

std::string CTestCertificates::OpenSslProgram()
{
    return kqtest::CChildProcess::Find("openssl", {"/usr/bin/openssl"});
}

// The openssl program with these arguments, run in the private directory
// without a shell (no path is read as shell text), with the kit's fixed
// environment.
bool CTestCertificates::Run(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{m_openssl};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string said;
    int status = kqtest::RunProgram(argv, &said, m_dir.File(""), true);
    if (status != 0) {
        std::string command = "openssl";
        for (const std::string& argument : arguments)
            command += " " + argument;
        // The message shows the command with the program written as "openssl", followed by
        // everything the program printed.
        m_error = "failed (exit status " + std::to_string(status) + "): " + command + "\n" + said;
        return false;
    }
    return true;
}

bool CTestCertificates::MakeCa(const char* name)
{
    const std::string n = name;
    return Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                n + ".key", "-out", n + ".pem", "-days", "2", "-subj", "/CN=" + n + " test CA"});
}

bool CTestCertificates::MakeServer(const char* name, const char* ca, const char* altNames, bool rsa)
{
    const std::string n = name, c = ca;
    std::string ext = n + ".ext";
    {
        // The stream is scoped so that it closes and flushes the extension file before openssl
        // reads it.
        std::ofstream out(m_dir.File(ext));
        out << "subjectAltName=" << altNames << "\n"
            << "basicConstraints=CA:FALSE\n"
            << (rsa ? "keyUsage=digitalSignature,keyEncipherment\n" : "keyUsage=digitalSignature\n")
            << "extendedKeyUsage=serverAuth\n";
    }
    // Each server certificate gets its own serial, so two made by the same CA never share one. The
    // first is 0x1001 (4097), the next 4098.
    static int serial = 0x1000;
    serial++;
    std::vector<std::string> key = {"-newkey", "rsa:2048"};
    // EC keys are the default; only the RSA certificate also allows keyEncipherment for RSA key
    // exchange.
    if (!rsa)
        key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
    std::vector<std::string> request{"req"};
    request.insert(request.end(), key.begin(), key.end());
    request.insert(request.end(), {"-nodes", "-keyout", n + ".key", "-out", n + ".csr", "-subj", "/CN=" + n});
    // Two steps: req makes the key and a signing request, then x509 signs it with the CA's key and
    // adds the extensions. && skips the signing if the request failed.
    return Run(request) &&
           Run({"x509", "-req", "-in", n + ".csr", "-CA", c + ".pem", "-CAkey", c + ".key", "-set_serial",
                std::to_string(serial), "-days", "2", "-out", n + ".pem", "-extfile", ext});
}

bool CTestCertificates::Make()
{
    if (m_openssl.empty()) {
        m_error = "no openssl program";
        return false;
    }
    // The CAs come first because each server step reads its CA's .pem and .key.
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
    // Only the first call builds the set. A failure is remembered and never retried, and the
    // failed set is destroyed along with its directory.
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
    // *error is set on every call, so each caller sees the first call's reason.
    return s_certificates.get();
}
