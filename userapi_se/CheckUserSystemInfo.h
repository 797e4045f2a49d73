#ifndef KQ_USERAPI_SE_CHECKUSERSYSTEMINFO_H
#define KQ_USERAPI_SE_CHECKUSERSYSTEMINFO_H

struct CZEBUserSystemInfoField;

// Whether a user system-information record may be sent: no "@" in BrokerID,
// UserID, ClientPublicIP, ClientLoginTime or ClientAppID (each searched up
// to its terminator or over its whole width), ClientSystemInfoLen 1 to 272
// and ClientIPPort 0 to 65535. 0 when it passes, -1 otherwise (also for a
// null record). Reads only the record.
int CheckUserSystemInfo(const CZEBUserSystemInfoField* pField);

#endif
