#ifndef KQ_USERAPI_SE_MARKETDATASUBSCRIPTION_H
#define KQ_USERAPI_SE_MARKETDATASUBSCRIPTION_H

// The market-data subscription requests: a whole list of instruments or
// exchanges in as many packages as it needs, request identifier 0, each
// package written directly to the current session.

#include "ZEBFieldStructs.h"
#include "userapi_se/UserMessageTids.h"

#include <cstdint>
#include <functional>

class CWEVOPackage;

// A package's content stays below this many bytes (114 instruments or 53
// exchanges per package).
const int kSubscriptionContentLimit = 4000;

// Sends the finished package on the current session; false when there is
// none. Called with the request mutex held.
typedef std::function<bool(CWEVOPackage*)> TSubscriptionSender;

// Builds the packages of an instrument list in the request package and
// hands each to send: 0 when every package went out, -1 when send found no
// session (packages sent before stay sent), or when the count is negative
// or a null array is given with a positive count (then nothing is sent). A null identifier is sent
// empty, a longer one as its first 30 characters.
int SendInstrumentSubscription(CWEVOPackage* package, uint32_t tid, char* ppInstrumentID[], int nCount,
                               const TSubscriptionSender& send);

// The same for a list of exchange records.
int SendExchangeSubscription(CWEVOPackage* package, uint32_t tid, const CZEBExchangeField* pExchanges, int nCount,
                             const TSubscriptionSender& send);

#endif
