// The test double of the engine's base class (see stub/userapi_se).

#include "userapi_se/CQuarnWevoUserApiImplBase.h"

#include <cstdio>

CQuarnWevoUserApiImplBase::CQuarnWevoUserApiImplBase()
{
    // The request package is allocated once, when the object is built, before any request can be
    // written into it.
    m_RequestPackage.AllocateMax(4000, 1000);
}

// Records one engine call as text, e.g. name HandleRspUserLogin, TID 0x10 and topic -1 give
// "HandleRspUserLogin 0x10 -1"; -1 marks handlers that take no topic, and snprintf cuts longer
// text to 95 characters.
void CQuarnWevoUserApiImplBase::Note(const char* name, CWEVOPackage* pPackage, int nTopic)
{
    char text[96];
    std::snprintf(text, sizeof(text), "%s 0x%X %d", name, pPackage->GetTID(), nTopic);
    m_EngineCalls.push_back(text);
}

void CQuarnWevoUserApiImplBase::HandleRspAuthenticate(CWEVOPackage* pPackage)
{
    Note("HandleRspAuthenticate", pPackage, -1);
}

void CQuarnWevoUserApiImplBase::HandleRspUserPasswordUpdate(CWEVOPackage* pPackage)
{
    Note("HandleRspUserPasswordUpdate", pPackage, -1);
}

void CQuarnWevoUserApiImplBase::HandleRspUserLogin(CWEVOPackage* pPackage)
{
    Note("HandleRspUserLogin", pPackage, -1);
}

void CQuarnWevoUserApiImplBase::GetLocalMacAddress(char* pszMac)
{
    pszMac[0] = '\0';
}

void CQuarnWevoUserApiImplBase::HandleRtnDissemination(CWEVOPackage* pPackage, int nTopic)
{
    Note("HandleRtnDissemination", pPackage, nTopic);
}

void CQuarnWevoUserApiImplBase::MergeDepthMarketData(CWEVOPackage* pPackage, int nTopic)
{
    Note("MergeDepthMarketData", pPackage, nTopic);
}

void CQuarnWevoUserApiImplBase::StoreDepthMarketData(CZEBDepthMarketDataField* pField)
{
    const char* bytes = reinterpret_cast<const char*>(pField);
    // Keeps a byte copy of the whole field in the order of the calls.
    m_Stored.emplace_back(bytes, bytes + sizeof(*pField));
}

// Counts every send; a preset nonzero result is returned without building a package or recording
// it, a failed MakePackage gives -1, and only success records the flow number and the package's
// bytes.
int CQuarnWevoUserApiImplBase::Finish(int nFlow)
{
    ++m_nSendCalls;
    if (m_nSendResult != 0)
        return m_nSendResult;
    if (m_RequestPackage.MakePackage() != 0)
        return -1;
    TSent sent;
    sent.nFlow = nFlow;
    sent.Wire.assign(m_RequestPackage.Address(), m_RequestPackage.GetEnd());
    m_Sent.push_back(sent);
    return 0;
}

int CQuarnWevoUserApiImplBase::SendDialogRequest()
{
    return Finish(1);
}

int CQuarnWevoUserApiImplBase::SendQueryRequest()
{
    // A refused query is counted as a send but recorded nowhere and returns -2; otherwise it is
    // sent on flow 4, dialogs on flow 1.
    if (m_bRefuseQueries) {
        ++m_nSendCalls;
        return -2;
    }
    return Finish(4);
}
