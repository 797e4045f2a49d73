/*
 * Keeps each series' queue of encoded packages and answer sources, with byte and answer counters
 * updated on every add and removal; TakeNext serves the head, asking a source for one package per
 * call until it reports its last.
 */
#include "tools/testfront/CWaitingAnswers.h"

void CWaitingAnswers::AddPackage(uint16_t series, const std::shared_ptr<const std::string>& wevo)
{
    m_bytes += wevo->size();
    m_items[series].push_back(TItem{wevo, TSource()});
}

void CWaitingAnswers::AddAnswer(uint16_t series, TSource source)
{
    ++m_answers;
    m_items[series].push_back(TItem{nullptr, std::move(source)});
}

std::shared_ptr<const std::string> CWaitingAnswers::TakeNext(uint16_t series)
{
    auto w = m_items.find(series);
    if (w == m_items.end())
        return nullptr;
    // Safe only because a series whose deque empties is erased, so any series found holds at least
    // one item.
    TItem& head = w->second.front();
    std::shared_ptr<const std::string> wevo = head.wevo;
    if (head.source) {
        TTestPackage p;
        const bool more = head.source(&p);
        p.series = series;
        p.seq = 0;
        // Packages a source makes are encoded here on demand and never count toward m_bytes.
        wevo = std::make_shared<const std::string>(CTestFrontCodec::EncodeWevo(p));
        if (!more) {
            --m_answers;
            w->second.pop_front();
        }
    } else {
        m_bytes -= wevo->size();
        w->second.pop_front();
    }
    // Erasing keeps Has accurate and the non-empty invariant intact.
    if (w->second.empty())
        m_items.erase(w);
    return wevo;
}

void CWaitingAnswers::Drop(uint16_t series)
{
    auto w = m_items.find(series);
    if (w == m_items.end())
        return;
    for (const TItem& item : w->second) {
        if (item.source)
            --m_answers;
        else
            m_bytes -= item.wevo->size();
    }
    m_items.erase(w);
}
