/*
 * Asks SChannel for outbound client credentials: on a build from kFirstTls13Build on it first
 * tries SCH_CREDENTIALS with every protocol below TLS 1.2 disabled, and it asks for SCHANNEL_CRED
 * limited to TLS 1.2 when that attempt fails with SEC_E_ALGORITHM_MISMATCH or the build is older.
 * The acquire call is passed in, so the choice can be run with any build number and any acquire
 * function.
 */
#include "sslnetwork/win/CSchannelCredentials.h"

// SCH_CREDENTIALS and TLS_PARAMETERS are declared with the blacklists.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>

#include <cstring>

namespace {

// The certificate is checked by the library, after the handshake, against
// the store and the host (not every SChannel checks it itself).
const DWORD kCredentialFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;

SECURITY_STATUS AcquireTls12(CredHandle* handle, CSchannelCredentials::TAcquire acquire)
{
    SCHANNEL_CRED credentials;
    std::memset(&credentials, 0, sizeof(credentials));
    credentials.dwVersion = SCHANNEL_CRED_VERSION;
    // The limit asked for; not every SChannel keeps to it, so the protocol
    // is checked again once agreed.
    credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    // Both credential kinds carry the same flags, so certificate checking stays manual whichever
    // one SChannel accepts.
    credentials.dwFlags = kCredentialFlags;
    return acquire(&credentials, handle);
}

SECURITY_STATUS AcquireTls12And13(CredHandle* handle, CSchannelCredentials::TAcquire acquire)
{
    TLS_PARAMETERS parameters;
    std::memset(&parameters, 0, sizeof(parameters));
    // Old protocols are disabled rather than new ones listed, which leaves TLS 1.2 and the newer
    // versions the system has.
    parameters.grbitDisabledProtocols =
        SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
    SCH_CREDENTIALS credentials;
    std::memset(&credentials, 0, sizeof(credentials));
    credentials.dwVersion = SCH_CREDENTIALS_VERSION;
    credentials.dwFlags = kCredentialFlags;
    credentials.cTlsParameters = 1;
    credentials.pTlsParameters = &parameters;
    return acquire(&credentials, handle);
}

SECURITY_STATUS SystemAcquire(void* authData, CredHandle* handle)
{
    TimeStamp expiry;
    // Outbound credentials of the unified SChannel package with no principal; the expiry is not
    // used.
    return AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr, authData,
                                     nullptr, nullptr, handle, &expiry);
}

} // namespace

SECURITY_STATUS CSchannelCredentials::Acquire(CredHandle* handle, DWORD systemBuild, TAcquire acquire)
{
    if (systemBuild >= kFirstTls13Build) {
        SECURITY_STATUS status = AcquireTls12And13(handle, acquire);
        // Only an algorithm mismatch falls back; SEC_E_OK or any other error returns at once.
        if (status != SEC_E_ALGORITHM_MISMATCH)
            return status;
    }
    return AcquireTls12(handle, acquire);
}

SECURITY_STATUS CSchannelCredentials::Acquire(CredHandle* handle)
{
    return Acquire(handle, SystemBuild(), &SystemAcquire);
}

DWORD CSchannelCredentials::SystemBuild()
{
    typedef LONG(WINAPI * TRtlGetVersion)(OSVERSIONINFOW*);
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // Each failure answers 0, below kFirstTls13Build, which selects the TLS 1.2 path.
    if (ntdll == nullptr)
        return 0;
    TRtlGetVersion getVersion =
        reinterpret_cast<TRtlGetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (getVersion == nullptr)
        return 0;
    OSVERSIONINFOW info;
    std::memset(&info, 0, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    if (getVersion(&info) != 0)
        return 0;
    return info.dwBuildNumber;
}
