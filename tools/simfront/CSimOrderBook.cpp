/*
 * Keeps the simulated front's orders in arrival order, with each order's user in a parallel vector
 * at the same place. A hash index maps each OrderSysID to the order's number since the start.
 * KeepNewest forgets the oldest orders but never renumbers the rest: an order's place in m_orders
 * is its number minus m_dropped, and Find, Put and At all subtract it. Pointers handed out point
 * into m_orders, so Put or KeepNewest may move what they point at.
 */
#include "tools/simfront/CSimOrderBook.h"

#include <cstring>

namespace {
template <size_t N>
std::string Key(const char (&text)[N])
{
    // strnlen stops at N, so a field filled to its last byte with no terminating zero still gives
    // all N characters, and "123" followed by zeros gives "123".
    return std::string(text, strnlen(text, N));
}
} // namespace

CZEBOrderField* CSimOrderBook::Put(const CZEBOrderField& order, const std::string& user)
{
    CZEBOrderField* same = Find(order.OrderSysID);
    if (same != nullptr) {
        *same = order;
        // The pointer's distance from data() is the order's place, which is also its user's place
        // in m_users.
        m_users[static_cast<size_t>(same - m_orders.data())] = user;
        return same;
    }
    // The new order's number is the count dropped plus the count held. With 5 dropped and 3 held
    // it is 8, which At(8) and Find map back to place 3.
    m_index[Key(order.OrderSysID)] = m_dropped + m_orders.size();
    m_orders.push_back(order);
    m_users.push_back(user);
    return &m_orders.back();
}

const std::string& CSimOrderBook::UserOf(const CZEBOrderField* order) const
{
    return m_users[static_cast<size_t>(order - m_orders.data())];
}

CZEBOrderField* CSimOrderBook::Find(const char* orderSysId)
{
    auto it = m_index.find(std::string(orderSysId, strnlen(orderSysId, sizeof(CZEBOrderField::OrderSysID))));
    if (it == m_index.end())
        return nullptr;
    return &m_orders[it->second - m_dropped];
}

CZEBOrderField* CSimOrderBook::FindByRef(const char* orderRef, int frontId, int sessionId)
{
    const std::string ref(orderRef, strnlen(orderRef, sizeof(CZEBOrderField::OrderRef)));
    // Newest first, so when a session reuses an OrderRef the latest order wins.
    for (auto it = m_orders.rbegin(); it != m_orders.rend(); ++it)
        if (it->SessionID == sessionId && it->FrontID == frontId && Key(it->OrderRef) == ref)
            return &*it;
    return nullptr;
}

const CZEBOrderField* CSimOrderBook::At(size_t number) const
{
    // A number below m_dropped belongs to a forgotten order; one at or past m_dropped + size has
    // not been given yet.
    if (number < m_dropped || number - m_dropped >= m_orders.size())
        return nullptr;
    return &m_orders[number - m_dropped];
}

void CSimOrderBook::KeepNewest(size_t keep)
{
    if (m_orders.size() <= keep)
        return;
    const size_t drop = m_orders.size() - keep;
    // Index entries are erased before the orders, while their OrderSysIDs can still be read.
    for (size_t i = 0; i < drop; ++i)
        m_index.erase(Key(m_orders[i].OrderSysID));
    m_orders.erase(m_orders.begin(), m_orders.begin() + static_cast<std::ptrdiff_t>(drop));
    m_users.erase(m_users.begin(), m_users.begin() + static_cast<std::ptrdiff_t>(drop));
    // With 10 held and keep 4, six are dropped and m_dropped grows by 6, so the remaining numbers
    // still map to their new places.
    m_dropped += drop;
}
