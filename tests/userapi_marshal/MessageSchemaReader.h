#ifndef KQ_TESTS_USERAPI_MARSHAL_MESSAGESCHEMAREADER_H
#define KQ_TESTS_USERAPI_MARSHAL_MESSAGESCHEMAREADER_H

// An independent reader of the message schema for the tests, so that the
// generated code is compared with the schema and not with the generator's
// own reading of it.

#include <cstdint>
#include <string>
#include <vector>

struct MessageApiSlot
{
    int slot = -1;
    std::string name;
    bool request = false; // a request line (else a method line)
    std::string owner;    // framed or engine
    std::string flow;     // dialog, query or direct
    uint32_t tid = 0;
    std::vector<std::string> structures;
    uint32_t rsp = 0; // response TID, 0 without one
};

struct MessageCallback
{
    int slot = -1;
    std::string name;
    std::string shape;
    std::string structure; // empty without one
    uint32_t tid = 0;      // 0 when no package is delivered through it
    bool store = false;
};

struct MessageSchema
{
    std::vector<MessageApiSlot> api;
    std::vector<MessageCallback> callbacks;
    std::vector<std::pair<uint32_t, std::string>> routes;
    std::vector<uint32_t> drops;
};

struct FacadeSlot
{
    std::string table; // trader_api, trader_spi, md_api, md_spi
    int slot = -1;
    std::string name;
    int bound = -1; // user API or callback slot, -1 for none
};

// Reads the schema files; false with a message on a line it cannot read.
bool ReadMessageSchema(const std::string& path, MessageSchema* schema, std::string* error);
bool ReadFacadeSchema(const std::string& path, std::vector<FacadeSlot>* slots, std::string* error);

// The process-wide copies read from the paths the build passes in.
const MessageSchema& TheMessageSchema();
const std::vector<FacadeSlot>& TheFacadeSchema();

#endif
