// What SChannel is asked for, by system build, and the second ask with TLS
// 1.2 alone when a system refuses the first with SEC_E_ALGORITHM_MISMATCH
// (the error is forced by the acquire function the test passes).

#include "sslnetwork/win/CSchannelCredentials.h"

// SCH_CREDENTIALS and TLS_PARAMETERS are declared with the blacklists.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

// One call of the acquire function: the structure's version and what it
// asked for.
struct TAsk
{
    DWORD version;
    DWORD enabled;  // SCHANNEL_CRED: grbitEnabledProtocols
    DWORD disabled; // SCH_CREDENTIALS: its one parameter's grbitDisabledProtocols
    DWORD flags;
};

std::vector<TAsk> g_asks;
// The status of each call in turn; SEC_E_OK past the end.
std::vector<SECURITY_STATUS> g_answers;

SECURITY_STATUS RecordingAcquire(void* authData, CredHandle* handle)
{
    TAsk ask = {*static_cast<DWORD*>(authData), 0, 0, 0};
    if (ask.version == SCHANNEL_CRED_VERSION) {
        const SCHANNEL_CRED* credentials = static_cast<const SCHANNEL_CRED*>(authData);
        ask.enabled = credentials->grbitEnabledProtocols;
        ask.flags = credentials->dwFlags;
    } else if (ask.version == SCH_CREDENTIALS_VERSION) {
        const SCH_CREDENTIALS* credentials = static_cast<const SCH_CREDENTIALS*>(authData);
        if (credentials->cTlsParameters == 1 && credentials->pTlsParameters != nullptr)
            ask.disabled = credentials->pTlsParameters->grbitDisabledProtocols;
        ask.flags = credentials->dwFlags;
    }
    SECURITY_STATUS status = g_asks.size() < g_answers.size() ? g_answers[g_asks.size()] : SEC_E_OK;
    g_asks.push_back(ask);
    if (status == SEC_E_OK) {
        handle->dwLower = 1;
        handle->dwUpper = 2;
    }
    return status;
}

const DWORD kOlderThanTls12 = SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
const DWORD kManual = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
const TAsk kTls12 = {SCHANNEL_CRED_VERSION, SP_PROT_TLS1_2_CLIENT, 0, kManual};
const TAsk kTls12And13 = {SCH_CREDENTIALS_VERSION, 0, kOlderThanTls12, kManual};

struct TCase
{
    const char* name;
    DWORD build;
    std::vector<SECURITY_STATUS> answers;
    SECURITY_STATUS result;
    std::vector<TAsk> asks;
};

void PrintTo(const TCase& c, std::ostream* os)
{
    *os << c.name;
}

class SchannelCredentials : public ::testing::TestWithParam<TCase>
{
};

TEST_P(SchannelCredentials, AsksWhatTheSystemHasAndRetriesWithTls12Alone)
{
    const TCase& c = GetParam();
    g_asks.clear();
    g_answers = c.answers;
    CredHandle handle = {0, 0};
    EXPECT_EQ(c.result, CSchannelCredentials::Acquire(&handle, c.build, &RecordingAcquire));
    ASSERT_EQ(c.asks.size(), g_asks.size());
    for (size_t i = 0; i < c.asks.size(); i++) {
        EXPECT_EQ(c.asks[i].version, g_asks[i].version) << i;
        EXPECT_EQ(c.asks[i].enabled, g_asks[i].enabled) << i;
        EXPECT_EQ(c.asks[i].disabled, g_asks[i].disabled) << i;
        EXPECT_EQ(c.asks[i].flags, g_asks[i].flags) << i;
    }
    if (c.result == SEC_E_OK) {
        EXPECT_EQ(1u, handle.dwLower);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Systems, SchannelCredentials,
    ::testing::Values(
        TCase{"Windows7", 7601, {}, SEC_E_OK, {kTls12}}, TCase{"Windows10", 19045, {}, SEC_E_OK, {kTls12}},
        TCase{"Server2022", 20348, {}, SEC_E_OK, {kTls12And13}}, TCase{"Windows11", 22631, {}, SEC_E_OK, {kTls12And13}},
        TCase{"Windows11RefusesTls13", 22631, {SEC_E_ALGORITHM_MISMATCH}, SEC_E_OK, {kTls12And13, kTls12}},
        TCase{"RefusedTwice",
              22631,
              {SEC_E_ALGORITHM_MISMATCH, SEC_E_ALGORITHM_MISMATCH},
              SEC_E_ALGORITHM_MISMATCH,
              {kTls12And13, kTls12}},
        TCase{"OtherErrorIsNotRetried", 22631, {SEC_E_NO_CREDENTIALS}, SEC_E_NO_CREDENTIALS, {kTls12And13}},
        TCase{"Tls12AloneRefusedIsNotRetried", 19045, {SEC_E_ALGORITHM_MISMATCH}, SEC_E_ALGORITHM_MISMATCH, {kTls12}}),
    [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.name); });

// The running system (Wine says which Windows it plays) gives a build, and
// SChannel takes what is asked for there.
TEST(SchannelCredentialsOnThisSystem, AcquiresCredentials)
{
    EXPECT_GT(CSchannelCredentials::SystemBuild(), 0u);
    CredHandle handle;
    ASSERT_EQ(SEC_E_OK, CSchannelCredentials::Acquire(&handle));
    FreeCredentialsHandle(&handle);
}

} // namespace
