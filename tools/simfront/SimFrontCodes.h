#ifndef KQ_SIMFRONT_SIMFRONTCODES_H
#define KQ_SIMFRONT_SIMFRONTCODES_H

// The character codes the simulated trading front reads in requests and
// writes in its answers and returns, and what it does with each member it
// reads or writes, structure by structure. The front's code uses these
// constants, its help page prints the table below, and docs/api.md shows
// that table (ctest simfront_doc: tools/simfront/simfront_doc.py), so the
// three never differ.

#include "tools/simfront/SimFrontErrors.h"

#include <string>
#include <vector>

namespace simfront {

// Read in orders (ReqInputOrder).
const char kDirectionBuy = '0';
const char kDirectionSell = '1';
const char kPriceTypeLimit = '2';
const char kOffsetOpen = '0';       // a trade's OffsetFlag when the order gives none
const char kHedgeSpeculation = '1'; // a trade's HedgeFlag when the order gives none
// The largest volume of an order, of every instrument.
const int kMaxOrderVolume = 1000;

// Written in order and quote returns, with their StatusMsg.
const char kSubmitAccepted = '3';
const char kStatusAllTraded = '0';
const char kStatusQueueing = '3';
const char kStatusCancelled = '5';
const char kTextQueueing[] = "queueing";
const char kTextAllTraded[] = "all traded";
const char kTextCancelled[] = "cancelled";
const char kTextQuoteAccepted[] = "accepted";

// Written in positions and instruments.
const char kPosiLong = '2';
const char kPosiShort = '3';
const char kPositionToday = '1';
const char kProductUnderlying = '1';
const char kProductOption = '2';
const char kOptionsCall = '1';
const char kOptionsPut = '2';
// The exchange of every instrument, order, trade and position.
const char kExchange[] = "SSE";

struct TCode
{
    // One member, or several that share the row (", " between them).
    std::string member;
    // The value, or 0 for a row about the member as a whole.
    char value;
    std::string meaning;
};

// The rows of one structure, and where an application meets it.
struct TCodeGroup
{
    const char* structure;
    const char* where;
    std::vector<TCode> codes;
};

// "refused (ID MESSAGE)".
inline std::string Refused(const TError& e)
{
    return "refused (" + std::to_string(e.id) + " " + e.message + ")";
}

inline std::string Quoted(char c)
{
    return std::string("'") + c + "'";
}

// Requests first (what the front takes), then answers and returns (what it
// sends).
inline const std::vector<TCodeGroup>& CodeGroups()
{
    static const std::vector<TCodeGroup> kGroups = {
        {"CZEBInputOrderField",
         "ReqInputOrder",
         {
             {"Direction", kDirectionBuy, "buy: fills whole at once at the ask when LimitPrice is at or above it"},
             {"Direction", kDirectionSell, "sell: fills whole at once at the bid when LimitPrice is at or below it"},
             {"Direction", 0,
              "any other value is " + Refused(kBadPrice) + "; the order and trade returns carry the order's"},
             {"OrderPriceType", kPriceTypeLimit,
              "a limit price, the only type taken; any other is " + Refused(kBadPriceType) +
                  "; copied into the order return"},
             {"LimitPrice", 0, "above 0, else " + Refused(kBadPrice) + "; an order that does not fill rests"},
             {"VolumeTotalOriginal", 0,
              "from 1 to the instrument's MaxLimitOrderVolume (" + std::to_string(kMaxOrderVolume) + "), else " +
                  Refused(kBadVolume)},
             {"InstrumentID", 0, "one of the data set's, else " + Refused(kInstrumentNotFound)},
             {"BrokerID, InvestorID, InstrumentID, OrderRef, UserID", 0, "copied into the order and trade returns"},
             {"CombOffsetFlag", 0,
              "copied into the order return; its first character is the trade's OffsetFlag (" + Quoted(kOffsetOpen) +
                  " when it is empty); every fill opens a position, whatever the flag"},
             {"CombHedgeFlag", 0,
              "copied into the order return; its first character is the trade's HedgeFlag (" +
                  Quoted(kHedgeSpeculation) + " when it is empty)"},
             {"TimeCondition", 0,
              "copied into the order return; not read (an order that does not fill at once rests until it is "
              "cancelled)"},
             {"VolumeCondition", 0, "copied into the order return; not read (an order fills whole)"},
             {"ContingentCondition", 0, "copied into the order return; not read (an order is active at once)"},
             {"ForceCloseReason", 0, "copied into the order return; not read"},
             {"RequestID", 0, "not read: the order return's RequestID is the request's nRequestID"},
             {"ExchangeID", 0, std::string("not read: the returns carry ") + kExchange},
             {"MinVolume, StopPrice, GTDDate, IsAutoSuspend", 0,
              "not read, and not copied: the order return holds 0 there, as for every member not named here"},
         }},
        {"CZEBInputOrderActionField",
         "ReqInputOrderAction",
         {
             {"ActionFlag", 0,
              "not read: every order action cancels the order it names (by OrderSysID, else by OrderRef with the "
              "FrontID and SessionID of the session that placed it: the login's answer gives them) while it "
              "rests; else it is " +
                  Refused(kOrderNotFound) + " when none is found or it is another user's, " + Refused(kOrderFinished) +
                  " when it has ended, in the answer and an error return"},
         }},
        {"CZEBInputQuoteField",
         "ReqInputQuote",
         {
             {"InstrumentID, AskPrice, BidPrice, AskVolume, BidVolume", 0,
              "a quote of a known instrument with both volumes above 0 and AskPrice above BidPrice is taken; any "
              "other is " +
                  Refused(kBadQuote)},
         }},
        {"CZEBInputQuoteActionField",
         "ReqInputQuoteAction",
         {
             {"ActionFlag", 0, "not read: every quote action is answered without an error and changes nothing"},
         }},
        {"CZEBOrderField",
         "OnRtnOrder, OnRspQryOrder",
         {
             {"OrderSubmitStatus", kSubmitAccepted, "accepted (every order the front takes)"},
             {"OrderStatus", kStatusQueueing, "queueing, nothing traded: every order the front takes, first"},
             {"OrderStatus", kStatusAllTraded, "all traded: the order filled whole at once"},
             {"OrderStatus", kStatusCancelled, "cancelled by an order action"},
             {"StatusMsg", 0,
              std::string("\"") + kTextQueueing + "\", \"" + kTextAllTraded + "\" or \"" + kTextCancelled +
                  "\", with OrderStatus"},
         }},
        {"CZEBQuoteField",
         "OnRtnQuote",
         {
             {"OrderSubmitStatus", kSubmitAccepted, "accepted (every quote the front takes)"},
             {"QuoteStatus", kStatusQueueing, "every quote the front takes"},
             {"StatusMsg", 0, std::string("\"") + kTextQuoteAccepted + "\""},
         }},
        {"CZEBTradeField",
         "OnRtnTrade, OnRspQryTrade",
         {
             {"Direction", 0, "the order's"},
             {"OffsetFlag", 0,
              "the first character of the order's CombOffsetFlag, " + Quoted(kOffsetOpen) + " when it is empty"},
             {"HedgeFlag", 0,
              "the first character of the order's CombHedgeFlag, " + Quoted(kHedgeSpeculation) + " when it is empty"},
             {"Price, Volume", 0, "the ask (a buy) or the bid (a sell), and the order's whole volume"},
         }},
        {"CZEBInvestorPositionField",
         "OnRspQryInvestorPosition",
         {
             {"PosiDirection", kPosiLong, "long: the buys of an instrument"},
             {"PosiDirection", kPosiShort, "short: its sells"},
             {"PositionDate", kPositionToday, "today's (every position)"},
             {"HedgeFlag", 0, "that of the position's first trade"},
         }},
        {"CZEBInstrumentField",
         "OnRspQryInstrument",
         {
             {"ProductClass", kProductUnderlying, "the underlying itself (510050)"},
             {"ProductClass", kProductOption, "an option"},
             {"OptionsType", kOptionsCall, "call"},
             {"OptionsType", kOptionsPut, "put"},
             {"OptionsType", 0, "0 for the underlying"},
             {"IsTrading", 0, "1 for every instrument"},
             {"ExchangeID", 0, std::string(kExchange) + " for every instrument"},
         }},
        {"CZEBRspAuthenticateField",
         "OnRspAuthenticate",
         {
             {"AppType", 0, "the --app-type value ('1' unless it is given)"},
         }},
    };
    return kGroups;
}

// The table as lines of text for a help page: a line for each structure,
// "  STRUCTURE (WHERE)", and under it one for each row,
// "    MEMBER 'V': MEANING" (without the value for a row about the member).
inline std::string DescribeCodes()
{
    std::string text;
    for (const TCodeGroup& group : CodeGroups()) {
        text += std::string("  ") + group.structure + " (" + group.where + ")\n";
        for (const TCode& code : group.codes)
            text +=
                "    " + code.member + (code.value != 0 ? " " + Quoted(code.value) : "") + ": " + code.meaning + "\n";
    }
    return text;
}

} // namespace simfront

#endif
