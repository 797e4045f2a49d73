#ifndef KQ_SIMFRONT_SIMFRONTCODES_H
#define KQ_SIMFRONT_SIMFRONTCODES_H

// The character codes the simulated trading front reads in requests and
// writes in its answers and returns. The front's code uses these constants,
// and its help page prints the table below, so the two never differ.

#include <string>

namespace simfront {

// Read in orders (ReqInputOrder).
const char kDirectionBuy = '0';
const char kDirectionSell = '1';
const char kPriceTypeLimit = '2';
const char kOffsetOpen = '0';       // a trade's OffsetFlag when the order gives none
const char kHedgeSpeculation = '1'; // a trade's HedgeFlag when the order gives none

// Written in order and quote returns.
const char kSubmitAccepted = '3';
const char kStatusAllTraded = '0';
const char kStatusQueueing = '3';
const char kStatusCancelled = '5';

// Written in positions and instruments.
const char kPosiLong = '2';
const char kPosiShort = '3';
const char kPositionToday = '1';
const char kProductUnderlying = '1';
const char kProductOption = '2';
const char kOptionsCall = '1';
const char kOptionsPut = '2';

struct TCode
{
    const char* member;
    // The value, or 0 for a row about the member as a whole.
    char value;
    const char* meaning;
};

// Requests first (what the front takes), then answers (what it sends).
inline const TCode* Codes(size_t* count)
{
    static const TCode kCodes[] = {
        {"Direction", kDirectionBuy, "buy: fills at once at the ask when the limit price is at or above it"},
        {"Direction", kDirectionSell, "sell: fills at once at the bid when the limit price is at or below it"},
        {"Direction", 0, "any other value is refused (15); a trade and its order carry the order's direction"},
        {"OrderPriceType", kPriceTypeLimit, "limit price, the only type taken; any other is refused (30)"},
        {"CombOffsetFlag", 0, "first character into the trade's OffsetFlag ('0' when empty); every fill opens"},
        {"CombHedgeFlag", 0, "first character into the trade's and the position's HedgeFlag ('1' when empty)"},
        {"TimeCondition", 0, "copied into the order; not read (an order rests until it fills or is cancelled)"},
        {"VolumeCondition", 0, "copied into the order; not read (an order fills whole)"},
        {"ContingentCondition", 0, "copied into the order; not read (an order is active at once)"},
        {"ForceCloseReason", 0, "copied into the order; not read"},
        {"ActionFlag", 0, "any value cancels the order (an order action never modifies one)"},
        {"OrderSubmitStatus", kSubmitAccepted, "accepted (every order and quote the front takes)"},
        {"OrderStatus", kStatusQueueing, "queueing: the order rests"},
        {"OrderStatus", kStatusAllTraded, "all traded: the order filled"},
        {"OrderStatus", kStatusCancelled, "cancelled by an order action"},
        {"QuoteStatus", kStatusQueueing, "a quote the front took"},
        {"PosiDirection", kPosiLong, "long: the position of buys"},
        {"PosiDirection", kPosiShort, "short: the position of sells"},
        {"PositionDate", kPositionToday, "today's position (every position)"},
        {"ProductClass", kProductUnderlying, "the underlying itself (510050)"},
        {"ProductClass", kProductOption, "an option"},
        {"OptionsType", kOptionsCall, "call"},
        {"OptionsType", kOptionsPut, "put"},
        {"AppType", 0, "of the authentication answers: the --app-type value"},
    };
    *count = sizeof(kCodes) / sizeof(kCodes[0]);
    return kCodes;
}

// The table as lines of text for a help page.
inline std::string DescribeCodes()
{
    size_t count = 0;
    const TCode* codes = Codes(&count);
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        std::string member = codes[i].member;
        member.resize(20, ' ');
        std::string value = codes[i].value != 0 ? std::string("'") + codes[i].value + "'" : "   ";
        text += "  " + member + value + " " + codes[i].meaning + "\n";
    }
    return text;
}

} // namespace simfront

#endif
