#ifndef KQ_TESTFRONT_CWAITINGANSWERS_H
#define KQ_TESTFRONT_CWAITINGANSWERS_H

// What waits on a connection's own topic instances behind an answer still
// to make (CTestFront::ReplyFrom), by series, in order: that answer first,
// then what came after it (packages made, later answers to make). Keeps
// the bytes of the packages made among them and the count of answers to
// make as items come and go.
//
// Thread: plain data; the front's lock.

#include "tools/testfront/CTestFrontCodec.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

class CWaitingAnswers
{
public:
    // Sets *package to an answer's next package; false: that was its last.
    typedef std::function<bool(TTestPackage* package)> TSource;

    // Whether anything waits on the series.
    bool Has(uint16_t series) const { return m_items.count(series) != 0; }
    // The bytes of the packages made that wait, over every series.
    size_t Bytes() const { return m_bytes; }
    // The answers still to make, over every series.
    size_t AnswersToMake() const { return m_answers; }

    void AddPackage(uint16_t series, const std::shared_ptr<const std::string>& wevo);
    void AddAnswer(uint16_t series, TSource source);
    // The next package of the series (encoded, series set, sequence number
    // 0): the package at its head, or the next one its answer at the head
    // makes (the answer leaves once it has made its last). Null when
    // nothing waits on the series.
    std::shared_ptr<const std::string> TakeNext(uint16_t series);
    // Forgets what waits on the series.
    void Drop(uint16_t series);

private:
    // A package made (wevo), or an answer to make (source).
    struct TItem
    {
        std::shared_ptr<const std::string> wevo;
        TSource source;
    };

    std::map<uint16_t, std::deque<TItem>> m_items;
    size_t m_bytes = 0;
    size_t m_answers = 0;
};

#endif
