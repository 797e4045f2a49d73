#ifndef KQ_SIMFRONT_UNSERVEDANSWER_H
#define KQ_SIMFRONT_UNSERVEDANSWER_H

// The form of the simulated fronts' answer to a request of a kind they do
// not serve, as the user API's generated tables give it: the request's own
// answer (its TID from the tables), on the query topic for a
// query, whose last package is what ends the client's wait for it, and on
// the dialog topic for any other request; the error response on the dialog
// topic for a request that has no answer of its own. A query's answer has
// no row; another request's carries the request's own field back where the
// answer's structure is that field. The front adds the response
// information of its refusal and marks the answer last.
//
// Thread: any (reads constant tables).

#include "datastruct/CFieldDescribe.h"
#include "tools/testfront/CTestFrontCodec.h"
#include "userapi_se/UserMessageTables.h"
#include "userapi_se/UserMessageTids.h"

#include <cstdint>
#include <string>
#include <vector>

namespace simfront {
struct TUnservedAnswer
{
    uint32_t tid = TID_RspError;
    bool query = false; // on the query topic
    uint16_t fid = 0;   // the field of the rows
    std::vector<std::string> rows;
};

inline TUnservedAnswer UnservedAnswer(const TTestPackage& request)
{
    TUnservedAnswer answer;
    const TRequestAnswer* form = FindRequestAnswer(request.tid);
    if (form == nullptr || form->nRspTID == 0)
        return answer;
    answer.tid = form->nRspTID;
    answer.query = form->nFlow == REQUEST_FLOW_QUERY;
    const THandlerEntry* entry = FindHandlerEntry(form->nRspTID);
    if (answer.query || entry == nullptr || entry->pDescribe == nullptr)
        return answer;
    answer.fid = static_cast<uint16_t>(entry->pDescribe->GetFieldID());
    for (const TTestField& f : request.fields)
        if (f.fid == answer.fid)
            answer.rows.push_back(f.data);
    return answer;
}
} // namespace simfront

#endif
