#ifndef KQ_USERAPI_SE_CDELIVERYWIPEGUARD_H
#define KQ_USERAPI_SE_CDELIVERYWIPEGUARD_H

#include "datastruct/SecureWipe.h"

class CFieldDescribe;
class CWEVOPackage;

// The wiping of one delivery of decoded rows to their callbacks, for rows
// of a structure that holds a secret (a password, an authentication code, a
// key, a token...). Made before the first row is decoded, it marks the
// package's buffer, so that every buffer that held the package is wiped when
// freed; AfterRow wipes the room of a row once its callback has returned;
// leaving the scope wipes the stack below the delivery's frame, where the
// decoding and the callbacks ran. For rows that hold no secret it does
// nothing at all.
// Thread: the thread of the delivery (the API reactor's), on its stack.
class CDeliveryWipeGuard
{
public:
    // row: the room every row is decoded into (a structure of describe's
    // size), wiped after each callback.
    CDeliveryWipeGuard(CWEVOPackage* package, const CFieldDescribe* describe, void* row, bool holdsSecret);
    // Inlined into the function that made the guard, whatever the
    // optimisation, so that the wipe reaches up to that function's frame:
    // no frame of the guard's own lies between, keeping bytes of the
    // callbacks' frames above the wiped area.
#if defined(__GNUC__)
    __attribute__((always_inline))
#endif
    ~CDeliveryWipeGuard()
    {
        if (m_bHoldsSecret)
            SecureWipeStackBelow();
    }
    CDeliveryWipeGuard(const CDeliveryWipeGuard&) = delete;
    CDeliveryWipeGuard& operator=(const CDeliveryWipeGuard&) = delete;

    // After the callback of a row (taken or not): the row's room is wiped.
    void AfterRow() const;

private:
    const CFieldDescribe* m_pDescribe;
    void* m_pRow;
    bool m_bHoldsSecret;
};

#endif
