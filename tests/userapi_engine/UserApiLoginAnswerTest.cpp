#include "tests/userapi_engine/UserApiTestSupport.h"

#include "fieldcatalogue/FieldDescribes.h"

#include <string>

namespace {

// A login answer carrying the login row and/or the response information.
TTestPackage LoginAnswer(int32_t requestId, bool withRow, bool withInfo)
{
    TTestPackage answer;
    answer.tid = TID_RspUserLogin;
    answer.requestId = requestId;
    if (withRow) {
        CZEBRspUserLoginField login;
        memset(&login, 0, sizeof(login));
        strcpy(login.TradingDay, "20250102");
        strcpy(login.BrokerID, "9999");
        strcpy(login.UserID, "trader01");
        login.SessionID = 77;
        std::string bytes(static_cast<size_t>(g_CZEBRspUserLoginFieldDescribe.GetStreamSize()), '\0');
        g_CZEBRspUserLoginFieldDescribe.Pack(&login, &bytes[0]);
        answer.Add(g_CZEBRspUserLoginFieldDescribe.GetFieldID(), bytes);
    }
    if (withInfo) {
        CZEBRspInfoField info;
        memset(&info, 0, sizeof(info));
        std::string bytes(static_cast<size_t>(g_CZEBRspInfoFieldDescribe.GetStreamSize()), '\0');
        g_CZEBRspInfoFieldDescribe.Pack(&info, &bytes[0]);
        answer.Add(g_CZEBRspInfoFieldDescribe.GetFieldID(), bytes);
    }
    return answer;
}

} // namespace

// A login answer without its row or without its response information is
// dropped whole: no callback gets it (OnRspUserLogin never sees a null
// row or null information), and the trading day it names is not taken. The
// session goes on: the next login, answered in full, is delivered.
TEST_F(UserApiFixture, ALoginAnswerLackingItsRowOrItsInformationReachesNoCallback)
{
    struct TCase
    {
        const char* what;
        bool withRow;
        bool withInfo;
    };
    const TCase cases[] = {
        {"row without information", true, false},
        {"information without row", false, true},
        {"neither", false, false},
    };
    Connect();
    const std::string day = m_api->GetTradingDay();
    int refusals = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        m_front->SetExtraRequestHook([c](CTestFront* front, int connection, const TTestPackage& request) {
            if (request.tid != TID_ReqUserLogin)
                return false;
            front->SendTo(connection, LoginAnswer(request.requestId, c.withRow, c.withInfo));
            // Handled after the answer: once it is reported, so was the answer.
            front->SendTo(connection, HandshakeRefused());
            return true;
        });
        CZEBReqUserLoginField login = MakeLogin("secret-pw");
        ASSERT_EQ(m_api->ReqUserLogin(&login, 7), 0);
        ASSERT_TRUE(WaitForRefusal(m_log, ++refusals));
        EXPECT_EQ(m_log.Count("OnRspUserLogin"), 0);
        EXPECT_EQ(std::string(m_api->GetTradingDay()), day);
    }
    EXPECT_EQ(m_log.Count("OnRspError"), refusals);

    m_front->SetExtraRequestHook(nullptr);
    Login();
    std::vector<TUserEvent> answers = m_log.Named("OnRspUserLogin");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].hasField);
    EXPECT_EQ(answers[0].text, "20240910");
}
