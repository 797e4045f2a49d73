/*
 * Reads the field and package schema text files into a Schema for the tests, and computes each
 * structure's layout itself. A field-file line is a structure: its name, hex FID, stated native
 * and wire sizes, count, a quoted description, then members written "name:type" with an optional
 * "@native/wire". A package-file line is a hex TID and a kind, then entries written
 * "FID:structure:min..max". ForEachSchemaLine drives both readers. TheSchema reads the files once
 * per process, and Utf8ToGbk converts a description for comparison with the library's texts.
 */
#include "SchemaReader.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <cerrno>
#include <fstream>
#include <sstream>

namespace {

// Type codes: 0 for "cN" arrays, 1 for i16, 2 for i32, 4 for f64, 5 for i64. For example
// "OrderRef:c13" gives type 0 and size 13, and a bare "c" is refused. The "@native/wire" part only
// records the stated offsets; LayOut still computes its own.
bool ParseMember(const std::string& text, SchemaMember* member)
{
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    member->name = text.substr(0, colon);
    std::string type = text.substr(colon + 1);
    size_t at = type.find('@');
    if (at != std::string::npos) {
        std::string offsets = type.substr(at + 1);
        type = type.substr(0, at);
        size_t slash = offsets.find('/');
        if (slash == std::string::npos)
            return false;
        member->stated = true;
        member->statedNative = std::stoi(offsets.substr(0, slash));
        member->statedWire = std::stoi(offsets.substr(slash + 1));
    }
    if (type == "i16") {
        member->type = 1;
        member->size = 2;
    } else if (type == "i32") {
        member->type = 2;
        member->size = 4;
    } else if (type == "f64") {
        member->type = 4;
        member->size = 8;
    } else if (type == "i64") {
        member->type = 5;
        member->size = 8;
    } else if (type.size() > 1 && type[0] == 'c') {
        member->type = 0;
        member->size = std::stoi(type.substr(1));
    } else {
        return false;
    }
    return true;
}

// Native offsets align each number to its own size and characters to 1; wire offsets are packed
// with no gaps. For c5, i32, c1, the native offsets are 0, 8 and 12 and the wire offsets are 0, 5
// and 9, giving a native size of 16 and a wire size of 10.
void LayOut(SchemaStructure* s)
{
    int native = 0;
    int wire = 0;
    int largest = 1;
    for (SchemaMember& m : s->members) {
        int align = m.type == 0 ? 1 : m.size;
        // Rounds up to the next multiple of align, for example 5 to 8 for an i32.
        native = (native + align - 1) / align * align;
        m.nativeOffset = native;
        m.wireOffset = wire;
        native += m.size;
        wire += m.size;
        if (align > largest)
            largest = align;
    }
    // The native size is padded to the largest member alignment, so 13 becomes 16 when an i32 is
    // present.
    s->layoutNative = (native + largest - 1) / largest * largest;
    s->layoutWire = wire;
}

// Calls handle(line, words, first word, where) for every line of a schema
// file that is neither empty nor a comment; where names the file and line
// for error messages. Stops at the first line that handle refuses.
template <class Handler>
bool ForEachSchemaLine(const std::string& path, std::string* error, Handler handle)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    std::string line;
    int lineno = 0;
    // lineno counts skipped lines too, so messages name the line as it is in the file.
    while (std::getline(in, line)) {
        lineno++;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (!handle(line, words, first, path + ":" + std::to_string(lineno)))
            return false;
    }
    return true;
}

bool ReadStructures(const std::string& path, Schema* schema, std::string* error)
{
    return ForEachSchemaLine(
        path, error,
        [&](const std::string& line, std::istringstream& words, const std::string& first, const std::string& where) {
            // The header line only carries the stated structure count; every other line is a
            // structure.
            if (first == "structures") {
                words >> schema->statedStructures;
                return true;
            }
            SchemaStructure s;
            s.name = first;
            std::string fid;
            words >> fid >> s.native >> s.wire >> s.count;
            s.fid = static_cast<uint16_t>(std::stoul(fid, nullptr, 16));
            // The description is the text between the first two quotes of the raw line, and
            // members are parsed only after the closing quote, so a description may contain
            // spaces.
            size_t open = line.find('"');
            size_t close = line.find('"', open + 1);
            if (!words || open == std::string::npos || close == std::string::npos) {
                *error = where + ": bad line";
                return false;
            }
            s.description = line.substr(open + 1, close - open - 1);
            std::istringstream rest(line.substr(close + 1));
            std::string text;
            while (rest >> text) {
                SchemaMember m;
                if (!ParseMember(text, &m)) {
                    *error = where + ": bad member " + text;
                    return false;
                }
                s.members.push_back(m);
            }
            // Laid out after all members are parsed, so layoutNative and layoutWire can be
            // compared with the stated native and wire sizes.
            LayOut(&s);
            schema->structures.push_back(s);
            return true;
        });
}

bool ReadPackages(const std::string& path, Schema* schema, std::string* error)
{
    return ForEachSchemaLine(
        path, error,
        [&](const std::string&, std::istringstream& words, const std::string& first, const std::string& where) {
            if (first == "packages") {
                std::string entries;
                // Header form is "packages N word M"; the middle word is read and dropped.
                words >> schema->statedPackages >> entries >> schema->statedEntries;
                return true;
            }
            SchemaPackage p;
            p.tid = static_cast<uint32_t>(std::stoul(first, nullptr, 16));
            words >> p.kind;
            std::string text;
            while (words >> text) {
                // <FID>:<structure>:<min>..<max>
                size_t c1 = text.find(':');
                size_t c2 = text.find(':', c1 + 1);
                // The search for ".." starts after the second colon, so a structure name is never
                // split at dots.
                size_t dots = text.find("..", c2 + 1);
                if (c1 == std::string::npos || c2 == std::string::npos || dots == std::string::npos) {
                    *error = where + ": bad entry " + text;
                    return false;
                }
                SchemaEntry e;
                e.fid = static_cast<uint32_t>(std::stoul(text.substr(0, c1), nullptr, 16));
                e.structure = text.substr(c1 + 1, c2 - c1 - 1);
                e.minOccur = std::stoi(text.substr(c2 + 1, dots - c2 - 1));
                e.maxOccur = std::stoi(text.substr(dots + 2));
                p.entries.push_back(e);
            }
            schema->packages.push_back(p);
            return true;
        });
}

} // namespace

bool ReadSchema(const std::string& fieldsPath, const std::string& packagesPath, Schema* schema, std::string* error)
{
    // The package file is read only if the field file reads without error, and error holds the
    // first failure.
    return ReadStructures(fieldsPath, schema, error) && ReadPackages(packagesPath, schema, error);
}

const Schema& TheSchema()
{
    // Read once on first use. A failure is reported as a test failure, but the schema read so far
    // is still returned.
    static const Schema schema = [] {
        Schema s;
        std::string error;
        if (!ReadSchema(KQ_FIELD_SCHEMA_PATH, KQ_PACKAGE_SCHEMA_PATH, &s, &error))
            ADD_FAILURE() << error;
        return s;
    }();
    return schema;
}

#ifdef _WIN32
// Through UTF-16, with the system's GBK code page (936).
std::string Utf8ToGbk(const std::string& text, bool* ok)
{
    *ok = false;
    if (text.empty()) {
        *ok = true;
        return std::string();
    }
    const int size = static_cast<int>(text.size());
    // This first call only measures the length; MB_ERR_INVALID_CHARS makes invalid UTF-8 return 0,
    // which counts as failure.
    const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (wide <= 0)
        return std::string();
    std::wstring utf16(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, &utf16[0], wide);
    BOOL lost = FALSE;
    // lost is set when a character has no GBK form, and that is a failure rather than an output
    // with substitutes.
    const int bytes = WideCharToMultiByte(936, 0, utf16.data(), wide, nullptr, 0, nullptr, &lost);
    if (bytes <= 0 || lost)
        return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(936, 0, utf16.data(), wide, &out[0], bytes, nullptr, nullptr);
    *ok = true;
    return out;
}
#else
std::string Utf8ToGbk(const std::string& text, bool* ok)
{
    *ok = false;
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string();
    // GBK uses at most two bytes per character and UTF-8 at least one, so twice the input always
    // fits.
    std::string out(text.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* outp = &out[0];
    size_t outLeft = out.size();
    size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    // A nonzero inLeft means the conversion stopped before the end of the input.
    if (r == static_cast<size_t>(-1) || inLeft != 0)
        return std::string();
    // Keeps only the bytes that were written.
    out.resize(out.size() - outLeft);
    *ok = true;
    return out;
}
#endif
