#ifndef KQ_SIMFRONT_CSIMORDERBOOK_H
#define KQ_SIMFRONT_CSIMORDERBOOK_H

// The simulated trading front's orders in the order they came, each with
// the user whose order it is, found by their OrderSysID through an index (a
// journal read back at the start puts every order return of the day, and
// each must find its order at once).
// The oldest orders may be dropped for a long run.
// Thread: one thread at a time; the front holds its lock around it.

#include "ZEBFieldStructs.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

class CSimOrderBook
{
public:
    // Replaces the order of the same OrderSysID, else appends it, with its
    // user; returns the stored order (valid until the next change of the
    // book).
    CZEBOrderField* Put(const CZEBOrderField& order, const std::string& user = std::string());
    CZEBOrderField* Find(const char* orderSysId);
    // The latest order of that OrderRef of that front's session.
    CZEBOrderField* FindByRef(const char* orderRef, int frontId, int sessionId);
    // The user of a stored order.
    const std::string& UserOf(const CZEBOrderField* order) const;
    // Drops all but the newest `keep` orders.
    void KeepNewest(size_t keep);

    const std::vector<CZEBOrderField>& Orders() const { return m_orders; }
    size_t Size() const { return m_orders.size(); }
    // The orders dropped so far (KeepNewest): Orders()[i] is the order of
    // number Dropped() + i since the start.
    size_t Dropped() const { return m_dropped; }
    // The order of that number since the start (0 the first); null for one
    // dropped (forgotten) and for a number no order has yet.
    const CZEBOrderField* At(size_t number) const;

private:
    std::vector<CZEBOrderField> m_orders;
    std::vector<std::string> m_users; // of m_orders, in its order
    // OrderSysID -> number of the order since the start (its place in
    // m_orders once the dropped ones are taken off).
    std::unordered_map<std::string, size_t> m_index;
    size_t m_dropped = 0;
};

#endif
