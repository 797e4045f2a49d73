#ifndef KQ_SIMFRONT_OWNFIELDSANSWER_H
#define KQ_SIMFRONT_OWNFIELDSANSWER_H

// The simulated fronts' answer to a request they take without changing
// anything (a logout, a password change): the answer's TID (the request's
// + 1) with the request's own fields, no response information, for the
// requester alone.
//
// Thread: any (a pure function).

#include "tools/testfront/CTestFrontCodec.h"

namespace simfront {
inline TTestPackage OwnFieldsAnswer(const TTestPackage& request)
{
    TTestPackage answer;
    answer.tid = request.tid + 1;
    answer.requestId = request.requestId;
    answer.fields = request.fields;
    return answer;
}
} // namespace simfront

#endif
