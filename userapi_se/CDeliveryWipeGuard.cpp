#include "userapi_se/CDeliveryWipeGuard.h"

#include "datastruct/CFieldDescribe.h"
#include "datastruct/CPackageBuffer.h"
#include "wevoprotocol/CWEVOPackage.h"

CDeliveryWipeGuard::CDeliveryWipeGuard(CWEVOPackage* package, const CFieldDescribe* describe, void* row,
                                       bool holdsSecret)
    : m_pDescribe(describe), m_pRow(row), m_bHoldsSecret(holdsSecret)
{
    if (!m_bHoldsSecret)
        return;
    // Answers and returns may carry their secrets in clear (an echoed
    // password's bytes behind its protected block, a key, a token): the
    // compression layer passes the mark on to the coded form.
    if (CPackageBuffer* buffer = package->GetBuffer())
        buffer->SetHoldsSecret(true);
}

void CDeliveryWipeGuard::AfterRow() const
{
    if (m_bHoldsSecret)
        SecureWipe(m_pRow, static_cast<size_t>(m_pDescribe->GetStructSize()));
}
