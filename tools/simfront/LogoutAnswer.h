#ifndef KQ_SIMFRONT_LOGOUTANSWER_H
#define KQ_SIMFRONT_LOGOUTANSWER_H

// The simulated fronts' answer to a logout: the request's own logout
// structure, no response information; the session stays as it was.
//
// Thread: any (a pure function).

#include "fieldcatalogue/FieldDescribes.h"
#include "tools/testfront/CTestFrontCodec.h"
#include "userapi_se/UserMessageTids.h"

namespace simfront {
inline TTestPackage LogoutAnswer(const TTestPackage& request)
{
    TTestPackage answer;
    answer.tid = TID_RspUserLogout;
    answer.requestId = request.requestId;
    for (const TTestField& f : request.fields)
        if (f.fid == g_CZEBUserLogoutFieldDescribe.GetFieldID())
            answer.Add(f.fid, f.data);
    return answer;
}
} // namespace simfront

#endif
