#ifndef KQ_SIMFRONT_SIMFRONTERRORS_H
#define KQ_SIMFRONT_SIMFRONTERRORS_H

// The error identifiers and messages with which the simulated fronts refuse
// a request, in the response information of the answer (and of the error
// return, where there is one). Both fronts use the same for the same fault,
// so an application sees one table.

#include <cstdint>
#include <string>

namespace simfront {
struct TError
{
    int32_t id;
    const char* message;
};

const TError kLoginRefused = {3, "invalid user or password"};
const TError kBadPrice = {15, "bad price or direction"};
const TError kInstrumentNotFound = {16, "instrument not found"};
const TError kBadVolume = {19, "bad volume"};
const TError kNotLoggedIn = {24, "not logged in"};
const TError kOrderNotFound = {25, "order not found"};
const TError kOrderFinished = {26, "order already finished"};
const TError kBadQuote = {27, "bad quote"};
const TError kUnknownBroker = {28, "broker not found"};
const TError kNotAuthenticated = {29, "not authenticated"};
const TError kBadPriceType = {30, "unsupported order price type"};

// The table as lines of text for a help page.
inline std::string DescribeErrors()
{
    std::string text;
    for (const TError& e : {kLoginRefused, kBadPrice, kInstrumentNotFound, kBadVolume, kNotLoggedIn, kOrderNotFound,
                            kOrderFinished, kBadQuote, kUnknownBroker, kNotAuthenticated, kBadPriceType})
        text += "  " + std::to_string(e.id) + " " + e.message + "\n";
    return text;
}
} // namespace simfront

#endif
