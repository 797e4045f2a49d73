#ifndef KQ_TESTS_FIELDCATALOGUE_SCHEMAREADER_H
#define KQ_TESTS_FIELDCATALOGUE_SCHEMAREADER_H

// An independent reader of the catalogue schema for the tests: it lays the
// members out by the layout rule itself, so the tests compare the generated
// descriptors with the schema, not with the generator's own arithmetic.

#include <cstdint>
#include <string>
#include <vector>

struct SchemaMember
{
    std::string name;
    int type = 0; // type code
    int size = 0;
    int nativeOffset = 0;
    int wireOffset = 0;
    bool stated = false; // the schema states the two offsets below
    int statedNative = 0;
    int statedWire = 0;
};

struct SchemaStructure
{
    std::string name;
    uint16_t fid = 0;
    int native = 0;          // as stated
    int wire = 0;            // as stated
    int count = 0;           // as stated
    std::string description; // UTF-8
    std::vector<SchemaMember> members;
    int layoutNative = 0; // by the layout rule
    int layoutWire = 0;
};

struct SchemaEntry
{
    uint32_t fid = 0;
    std::string structure;
    int minOccur = 0;
    int maxOccur = 0;
};

struct SchemaPackage
{
    uint32_t tid = 0;
    std::string kind;
    std::vector<SchemaEntry> entries;
};

struct Schema
{
    int statedStructures = -1;
    int statedPackages = -1;
    int statedEntries = -1;
    std::vector<SchemaStructure> structures;
    std::vector<SchemaPackage> packages;
};

// Reads both schema files; returns false with a message on a bad line.
bool ReadSchema(const std::string& fieldsPath, const std::string& packagesPath, Schema* schema, std::string* error);

// The process-wide copy read from the paths the build passes in.
const Schema& TheSchema();

// The description in GBK (through iconv); empty with ok false on failure.
std::string Utf8ToGbk(const std::string& text, bool* ok);

#endif
