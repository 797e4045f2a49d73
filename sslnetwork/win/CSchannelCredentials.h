#ifndef KQ_SSLNETWORK_WIN_CSCHANNELCREDENTIALS_H
#define KQ_SSLNETWORK_WIN_CSCHANNELCREDENTIALS_H

#include <winsock2.h>
#include <windows.h>

#define SECURITY_WIN32
#include <security.h>

// The client credentials a TLS connection asks SChannel for, by what the
// running system has: TLS 1.3 exists from Windows 11 and Server 2022 on
// (build 20348) and is asked for only there, through SCH_CREDENTIALS (TLS
// 1.2 and 1.3, the older protocols disabled); older systems are asked for
// TLS 1.2 alone through SCHANNEL_CRED. A system that refuses what it was
// asked for with SEC_E_ALGORITHM_MISMATCH is asked once more, for TLS 1.2
// alone through SCHANNEL_CRED. The certificate is always checked by the
// library (manual validation, no default client certificate).
// Thread: any (no state).
class CSchannelCredentials
{
public:
    // AcquireCredentialsHandle for an outbound SChannel client with the
    // given authentication data (an SCHANNEL_CRED or an SCH_CREDENTIALS).
    typedef SECURITY_STATUS (*TAcquire)(void* authData, CredHandle* handle);

    // The first build with TLS 1.3 in SChannel.
    static const DWORD kFirstTls13Build = 20348;

    // Acquires the credentials on a system of the given build; SEC_E_OK
    // with *handle set, else the last call's status.
    static SECURITY_STATUS Acquire(CredHandle* handle, DWORD systemBuild, TAcquire acquire);
    // As above, on this system through AcquireCredentialsHandleA.
    static SECURITY_STATUS Acquire(CredHandle* handle);

    // The running system's build number (RtlGetVersion: not shimmed by the
    // application's manifest), 0 when it cannot be read.
    static DWORD SystemBuild();
};

#endif
