#ifndef KQ_SIMFRONT_SIMFRONTERRORS_H
#define KQ_SIMFRONT_SIMFRONTERRORS_H

// The error identifiers and messages with which the simulated fronts refuse
// a request, in the response information of the answer (and of the error
// return, where there is one), and what each is sent for. Both fronts use
// the same for the same fault, so an application sees one table; the help
// page prints it and docs/api.md shows it (tools/simfront/simfront_doc.py).

#include <cstdint>
#include <string>

namespace simfront {
struct TError
{
    int32_t id;
    const char* message;
    // What the error is sent for.
    const char* when;
};

const TError kLoginRefused = {3, "invalid user or password",
                              "a login of a user not given with --user, or with another password"};
const TError kBadPrice = {15, "bad price or direction",
                          "an order whose LimitPrice is not above 0, or whose Direction is neither buy nor sell"};
const TError kInstrumentNotFound = {16, "instrument not found",
                                    "an order of an instrument outside the data set; of the market-data front "
                                    "(mdfront), the subscription of an instrument outside its list"};
const TError kBadVolume = {19, "bad volume",
                           "an order whose VolumeTotalOriginal is below 1 or above the instrument's "
                           "MaxLimitOrderVolume"};
const TError kNotLoggedIn = {24, "not logged in",
                             "a query, order, order action, quote or quote action before a login on the "
                             "connection"};
const TError kOrderNotFound = {25, "order not found",
                               "an order action that names no order of the front, or an order of another user"};
const TError kOrderFinished = {26, "order already finished",
                               "an order action on an order that no longer rests (filled or cancelled)"};
const TError kBadQuote = {27, "bad quote",
                          "a quote of an unknown instrument, with a volume below 1, or whose AskPrice is not "
                          "above its BidPrice"};
const TError kUnknownBroker = {28, "broker not found", "an authentication or login of another broker than --broker"};
const TError kNotAuthenticated = {29, "not authenticated",
                                  "a login before an authentication of the same user on the connection"};
const TError kBadPriceType = {30, "unsupported order price type", "an order whose OrderPriceType is not a limit price"};
const TError kUnsupportedRequest = {31, "unsupported request",
                                    "a request of a kind the front does not handle, answered with the request's "
                                    "own answer (a query's without a row, bIsLast true), or with OnRspError for a "
                                    "package that has none"};
const TError kJournalFailed = {32, "journal cannot be written",
                               "an order, order action or quote whose returns the journal (--journal) cannot "
                               "take, in its answer alone (no error return); then every later request, in "
                               "OnRspError (no answer of its kind): the front takes nothing more and stops"};
const TError kNumbersUsedUp = {33, "numbers used up",
                               "a login, order or quote that would need a SessionID, OrderSysID, SequenceNo, TradeID "
                               "or QuoteSysID of 2147483647 or more (the last numbers of the trading day are given): "
                               "nothing of it is journaled, and the journal still opens"};

// The table as lines of text for a help page: "  ID MESSAGE: WHEN".
inline std::string DescribeErrors()
{
    std::string text;
    for (const TError& e : {kLoginRefused, kBadPrice, kInstrumentNotFound, kBadVolume, kNotLoggedIn, kOrderNotFound,
                            kOrderFinished, kBadQuote, kUnknownBroker, kNotAuthenticated, kBadPriceType,
                            kUnsupportedRequest, kJournalFailed, kNumbersUsedUp})
        text += "  " + std::to_string(e.id) + " " + e.message + ": " + e.when + "\n";
    return text;
}
} // namespace simfront

#endif
