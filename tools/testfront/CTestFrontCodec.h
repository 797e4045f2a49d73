#ifndef KQ_TESTFRONT_CTESTFRONTCODEC_H
#define KQ_TESTFRONT_CTESTFRONTCODEC_H

// The front's own small encoder and decoder of the session wire format:
// XMP units (4-byte header, optional extension), the 2-byte compression
// header with the zero-run code, and WEVO packages (20-byte header, fields).
// It is written independently of the client stack so that the two check
// each other.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One field of a package: identifier and wire bytes.
struct TTestField
{
    uint16_t fid;
    std::string data;
};

// A WEVO package in plain form.
// Thread: one thread at a time: the thread that builds or reads it.
struct TTestPackage
{
    uint8_t version = 0x11;
    char chain = 'L';
    uint16_t series = 0;
    uint32_t tid = 0;
    uint32_t seq = 0;
    int32_t requestId = 0;
    std::vector<TTestField> fields;

    TTestPackage& Add(uint16_t fid, const std::string& data)
    {
        fields.push_back(TTestField{fid, data});
        return *this;
    }
    // The first field of this identifier, or null.
    const TTestField* Find(uint16_t fid) const;
};

// One XMP unit cut from a byte stream.
struct TTestXmpUnit
{
    uint8_t type = 0;
    uint8_t tag = 0;     // extension tag, 0 without extension
    std::string extData; // extension data
    std::string content;
};

// Thread: any thread (static functions on the caller's data).
class CTestFrontCodec
{
public:
    static constexpr size_t kWevoHeaderSize = 20;
    // Offset of the sequence number inside a WEVO package.
    static constexpr size_t kWevoSeqOffset = 8;
    static constexpr size_t kXmpHeaderSize = 4;
    static constexpr size_t kMaxXmpContent = 4096;
    // Offset of the sequence number inside a whole unit sent with method 0
    // and without extension (XMP 4 + compression 2 + 8).
    static constexpr size_t kSeqOffsetInPlainUnit = 14;

    enum
    {
        TAG_KEEPALIVE = 5,
        TAG_HEARTBEAT_INTERVAL = 7
    };
    enum
    {
        METHOD_PLAIN = 0,
        METHOD_ZERORUN = 3
    };

    // The 20-byte header and the fields. Field count and content length are
    // computed from the fields.
    static std::string EncodeWevo(const TTestPackage& package);
    // An XMP unit of type 2 carrying a compression unit for active id 1
    // with the given method. Method 3 codes the package; when the coded
    // form would not fit an XMP unit, it goes out plain.
    static std::string EncodeDataUnit(const std::string& wevo, int method);
    // EncodeDataUnit appended to out, with the package's sequence number
    // set to seq (the package itself unchanged); the method it took.
    static int AppendDataUnit(std::string* out, const std::string& wevo, uint32_t seq, int method);
    static std::string EncodeXmpUnit(uint8_t type, const std::string& content);
    static std::string EncodeKeepAlive();
    static std::string EncodeHeartbeatInterval(uint32_t seconds);

    static std::string ZeroRunEncode(const std::string& source);
    // Decodes at most maxOutput bytes; like the client, an escape at the
    // end of the source ends the output.
    static std::string ZeroRunDecode(const std::string& source, size_t maxOutput);

    // Cuts one unit from the front of a byte range: >0 the bytes it took,
    // 0 more bytes needed, -1 the bytes can never form a unit.
    static int DecodeXmpUnit(const char* data, size_t length, TTestXmpUnit* unit);
    // Parses a WEVO package; false when the length does not match its
    // header. Fields whose length runs past the end are dropped.
    static bool DecodeWevo(const std::string& bytes, TTestPackage* package);
    // Compression unit to WEVO bytes: false when it is shorter than its
    // header or not for active id 1.
    static bool DecodeCompressUnit(const std::string& content, std::string* wevo);

    static void PutU16(char* p, uint16_t v);
    static void PutU32(char* p, uint32_t v);
    static uint16_t GetU16(const char* p);
    static uint32_t GetU32(const char* p);
};

#endif
