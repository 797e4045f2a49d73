#ifndef KQ_USERAPI_SE_CREATEWEVOUSERAPI_H
#define KQ_USERAPI_SE_CREATEWEVOUSERAPI_H

class CQuarnWevoUserApi;

// Makes a user API object with its own reactor. flowPath is the prefix of
// its flow files. Null when the object cannot be made: when memory runs
// out, or when a flow file cannot be opened or created under flowPath (the
// file and the system's reason then go to standard error).
CQuarnWevoUserApi* CreateWevoUserApi(const char* pszFlowPath, bool bIsUsingUdp, bool bIsMulticast);

// The version text of the user API.
const char* GetUserApiVersion();

#endif
