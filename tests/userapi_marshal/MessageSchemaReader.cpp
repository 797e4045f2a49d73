/*
 * Reads the two line-based schema text files into the structures the tests compare generated code
 * against. ReadItems opens a file, splits each line with Words, skips empty lines and lines
 * starting with counts, and hands the word list to a format-specific lambda. Any exception from
 * that lambda, such as a missing word from at(), a bad number from stoi or a TID without 0x,
 * becomes a message naming the path and line, and the result is false. TheMessageSchema and
 * TheFacadeSchema read their files once into function-local statics and throw on failure; a
 * throwing initialisation is tried again on the next call.
 */
#include "MessageSchemaReader.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Splits a line into words; "..." is one word; # outside quotes ends the line.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    // "any" marks that a word has started, so a quoted "" gives an empty word while runs of blanks
    // give none; a"b c"d gives the single word ab cd.
    bool quoted = false, any = false;
    for (char c : line) {
        if (quoted) {
            if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == '#')
            break;
        else if (c == ' ' || c == '\t') {
            if (any)
                words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        words.push_back(word);
    return words;
}

uint32_t Tid(const std::string& text)
{
    // Only a lowercase 0x prefix is accepted; stoul in base 16 then reads it, so 0x1A gives 26.
    if (text.compare(0, 2, "0x") != 0)
        throw std::runtime_error("bad TID " + text);
    return static_cast<uint32_t>(std::stoul(text, nullptr, 16));
}

std::vector<std::string> SplitComma(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    // "A,B" gives A and B; a trailing comma adds no empty part, a leading one does, and empty text
    // gives no parts.
    while (std::getline(in, part, ','))
        parts.push_back(part);
    return parts;
}

} // namespace

namespace {

// Calls item with the words of every non-empty line but the counts; false
// with a message naming the line when item throws.
template <class TItem>
bool ReadItems(const std::string& path, std::string* error, TItem item)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    std::string line;
    // Counted for every line, skipped ones included, so the error names the file's own line.
    int lineno = 0;
    try {
        while (std::getline(in, line)) {
            ++lineno;
            std::vector<std::string> w = Words(line);
            if (!w.empty() && w[0] != "counts")
                item(w);
        }
    } catch (const std::exception& e) {
        *error = path + ":" + std::to_string(lineno) + ": " + e.what();
        return false;
    }
    return true;
}

} // namespace

bool ReadMessageSchema(const std::string& path, MessageSchema* schema, std::string* error)
{
    return ReadItems(path, error, [schema](const std::vector<std::string>& w) {
        if (w[0] == "method" || w[0] == "request") {
            MessageApiSlot a;
            a.slot = std::stoi(w.at(1));
            a.name = w.at(2);
            // A request line reads slot, name, owner, flow, TID and comma-separated structures,
            // then looks for rsp= among any further words: request 3 X engine query 0x10 A,B
            // rsp=0x11 gives TID 16, structures A and B, response 17.
            if (w[0] == "request") {
                a.request = true;
                a.owner = w.at(3);
                a.flow = w.at(4);
                a.tid = Tid(w.at(5));
                a.structures = SplitComma(w.at(6));
                for (size_t i = 7; i < w.size(); ++i)
                    if (w[i].compare(0, 4, "rsp=") == 0)
                        a.rsp = Tid(w[i].substr(4));
            }
            schema->api.push_back(a);
        } else if (w[0] == "callback") {
            MessageCallback c;
            c.slot = std::stoi(w.at(1));
            c.name = w.at(2);
            c.shape = w.at(3);
            // An event needs only its shape; other shapes read a structure ("-" for none), an
            // optional TID and an optional store flag.
            if (c.shape != "event") {
                if (w.at(4) != "-")
                    c.structure = w[4];
                if (w.size() > 5)
                    c.tid = Tid(w[5]);
                c.store = w.size() > 6 && w[6] == "store";
            }
            schema->callbacks.push_back(c);
        } else if (w[0] == "route")
            schema->routes.emplace_back(Tid(w.at(1)), w.at(2));
        else if (w[0] == "drop")
            schema->drops.push_back(Tid(w.at(1)));
        // Names of packages the engine handles itself: no slot, no route.
        else if (w[0] == "package")
            return;
        else
            throw std::runtime_error("unknown item " + w[0]);
    });
}

bool ReadFacadeSchema(const std::string& path, std::vector<FacadeSlot>* slots, std::string* error)
{
    return ReadItems(path, error, [slots](const std::vector<std::string>& w) {
        // Notes, class texts, factory and null-pointer lines feed the public
        // headers' comments and declarations, not the slot tables.
        if (w[0] == "note" || w[0] == "about" || w[0] == "factory" || w[0] == "nulls")
            return;
        FacadeSlot f;
        // The table joins the second and first words: api trader 3 Name - gives table trader_api,
        // slot 3, bound -1.
        f.table = w.at(1) + "_" + w.at(0);
        f.slot = std::stoi(w.at(2));
        f.name = w.at(3);
        f.bound = w.at(4) == "-" ? -1 : std::stoi(w[4]);
        slots->push_back(f);
    });
}

const MessageSchema& TheMessageSchema()
{
    static const MessageSchema schema = [] {
        MessageSchema s;
        std::string error;
        if (!ReadMessageSchema(KQ_MESSAGE_SCHEMA_PATH, &s, &error))
            throw std::runtime_error(error);
        return s;
    }();
    return schema;
}

const std::vector<FacadeSlot>& TheFacadeSchema()
{
    static const std::vector<FacadeSlot> slots = [] {
        std::vector<FacadeSlot> s;
        std::string error;
        if (!ReadFacadeSchema(KQ_FACADE_SCHEMA_PATH, &s, &error))
            throw std::runtime_error(error);
        return s;
    }();
    return slots;
}
