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

// Whether a list call may send its list at all: a count of 0 or more, an
// array unless the count is 0, and every entry a name that fits its field
// with its terminating NUL: an instrument identifier that is not null and
// shorter than CZEBSpecificInstrumentField::InstrumentID, an exchange record
// whose ExchangeID and ExchangeName each end within their own field. A list
// refused here is refused whole: nothing of it is sent or recorded, rather
// than a name cut to another instrument's or an empty one sent in its place.
// Any thread; reads the list only.
bool IsSendableList(char* const ppInstrumentID[], int nCount);
bool IsSendableList(const CZEBExchangeField* pExchanges, int nCount);

// Builds the packages of an instrument list in the request package and
// hands each to send: 0 when every package went out, -1 when send found no
// session (packages sent before stay sent), or when IsSendableList refuses
// the list (then nothing is sent).
int SendInstrumentSubscription(CWEVOPackage* package, uint32_t tid, char* ppInstrumentID[], int nCount,
                               const TSubscriptionSender& send);

// The same for a list of exchange records.
int SendExchangeSubscription(CWEVOPackage* package, uint32_t tid, const CZEBExchangeField* pExchanges, int nCount,
                             const TSubscriptionSender& send);

// The two above without their IsSendableList check, for a caller that made
// it already (the facade's calls check a list once, before the multicast
// receiver takes it).
int WriteInstrumentSubscription(CWEVOPackage* package, uint32_t tid, char* ppInstrumentID[], int nCount,
                                const TSubscriptionSender& send);
int WriteExchangeSubscription(CWEVOPackage* package, uint32_t tid, const CZEBExchangeField* pExchanges, int nCount,
                              const TSubscriptionSender& send);

#endif
