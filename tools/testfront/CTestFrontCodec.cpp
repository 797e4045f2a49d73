/*
 * Builds and parses the session's byte formats: big-endian integer helpers, WEVO packages (a
 * 20-byte header, then fields of id, length and data), XMP units with a 4-byte header, and data
 * units that wrap a package behind a 2-byte compression header, either plain or zero-run coded.
 * The encoders compute counts and lengths from the package's fields. The decoders cut a unit from
 * a stream, strip the compression header and split a package back into fields. Everything is
 * static and works on the caller's buffers; the one exception is a per-thread scratch string in
 * AppendDataUnit.
 */
#include "tools/testfront/CTestFrontCodec.h"

#include <cstring>

// Linear scan, so when an identifier repeats, the earliest field added is the one returned.
const TTestField* TTestPackage::Find(uint16_t fid) const
{
    for (const TTestField& f : fields)
        if (f.fid == fid)
            return &f;
    return nullptr;
}

void CTestFrontCodec::PutU16(char* p, uint16_t v)
{
    // Most significant byte first: 0x1234 is written as 0x12, 0x34.
    p[0] = static_cast<char>(v >> 8);
    p[1] = static_cast<char>(v);
}

void CTestFrontCodec::PutU32(char* p, uint32_t v)
{
    // Same big-endian order over four bytes: 0x01020304 is written as 01 02 03 04.
    p[0] = static_cast<char>(v >> 24);
    p[1] = static_cast<char>(v >> 16);
    p[2] = static_cast<char>(v >> 8);
    p[3] = static_cast<char>(v);
}

uint16_t CTestFrontCodec::GetU16(const char* p)
{
    // Bytes are read as unsigned char so that values of 0x80 and above are not sign-extended
    // before the shift.
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint16_t>((u[0] << 8) | u[1]);
}

uint32_t CTestFrontCodec::GetU32(const char* p)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}

std::string CTestFrontCodec::EncodeWevo(const TTestPackage& package)
{
    // Each field costs 4 bytes (id and length) plus its data. Two fields of 3 and 0 data bytes
    // give a content length of 7 + 4 = 11.
    size_t content = 0;
    for (const TTestField& f : package.fields)
        content += 4 + f.data.size();
    // The string is sized once and then filled in place through p, so no appends reallocate it.
    std::string out(kWevoHeaderSize + content, '\0');
    char* p = &out[0];
    p[0] = static_cast<char>(package.version);
    p[1] = package.chain;
    PutU16(p + 2, package.series);
    PutU32(p + 4, package.tid);
    PutU32(p + 8, package.seq);
    // The field count and the content length are stored as 16-bit values, like the field lengths
    // below.
    PutU16(p + 12, static_cast<uint16_t>(package.fields.size()));
    PutU16(p + 14, static_cast<uint16_t>(content));
    // The request id goes out as its 32-bit pattern; DecodeWevo casts it back to signed.
    PutU32(p + 16, static_cast<uint32_t>(package.requestId));
    p += kWevoHeaderSize;
    for (const TTestField& f : package.fields) {
        PutU16(p, f.fid);
        PutU16(p + 2, static_cast<uint16_t>(f.data.size()));
        // Empty data is skipped, so memcpy is never handed an empty string's data pointer.
        if (!f.data.empty())
            memcpy(p + 4, f.data.data(), f.data.size());
        p += 4 + f.data.size();
    }
    return out;
}

std::string CTestFrontCodec::EncodeXmpUnit(uint8_t type, const std::string& content)
{
    // Header layout is type, extension length 0, then the 16-bit content length; the content is
    // appended after it.
    std::string out(kXmpHeaderSize, '\0');
    out[0] = static_cast<char>(type);
    out[1] = 0;
    PutU16(&out[2], static_cast<uint16_t>(content.size()));
    out += content;
    return out;
}

namespace {
// The zero-run form of [source, source + n) written from out on; out has
// room for 2 * n bytes (a byte of 0xE0..0xEF takes two). Returns the end.
char* ZeroRunInto(const char* source, size_t n, char* out)
{
    // A run of up to 15 zero bytes becomes the single byte 0xE0 + run, so five zeros become 0xE5.
    // A literal byte in 0xE0..0xEF is escaped by a leading 0xE0. Any other byte is copied as is.
    // In the worst case every byte is escaped, which is why the output needs 2 * n bytes of room.
    size_t i = 0;
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(source[i]);
        if (c == 0) {
            size_t run = 1;
            // The run is capped at 15 so that it fits the low nibble. Twenty zeros therefore
            // become 0xEF followed by 0xE5.
            while (run < 15 && i + run < n && source[i + run] == 0)
                ++run;
            *out++ = static_cast<char>(0xE0 + run);
            i += run;
        } else if (c >= 0xE0 && c <= 0xEF) {
            *out++ = static_cast<char>(0xE0);
            *out++ = static_cast<char>(c);
            ++i;
        } else {
            *out++ = static_cast<char>(c);
            ++i;
        }
    }
    return out;
}

// The bytes of a data unit before its payload: the XMP header (type 2, no
// extension, the content's length) and the compression header (active id
// 1, the method).
const size_t kDataUnitHeaderSize = CTestFrontCodec::kXmpHeaderSize + 2;

void PutDataUnitHeader(char* at, char method, size_t payloadLength)
{
    // Content length is the payload plus the 2 compression-header bytes, so a 10-byte payload
    // gives an XMP content length of 12.
    at[0] = 2;
    at[1] = 0;
    CTestFrontCodec::PutU16(at + 2, static_cast<uint16_t>(payloadLength + 2));
    at[4] = '\x01';
    at[5] = method;
}

// A plain or coded data unit in one string: the header, then the payload.
std::string DataUnit(char method, const char* payload, size_t length, size_t room)
{
    // room is the payload's worst-case size: 2 * length for zero-run, length for plain. The string
    // shrinks to the real size below.
    std::string unit(kDataUnitHeaderSize + room, '\0');
    // For method 3, length is replaced by the coded length, which is known only once coding has
    // finished.
    if (method == '\x03')
        length =
            static_cast<size_t>(ZeroRunInto(payload, length, &unit[kDataUnitHeaderSize]) - &unit[kDataUnitHeaderSize]);
    else
        memcpy(&unit[kDataUnitHeaderSize], payload, length);
    // The header is written last, because it needs the final payload length.
    unit.resize(kDataUnitHeaderSize + length);
    PutDataUnitHeader(&unit[0], method, length);
    return unit;
}
} // namespace

std::string CTestFrontCodec::EncodeDataUnit(const std::string& wevo, int method)
{
    // unit.size() - 4 is the XMP content: the 2-byte compression header plus the coded bytes. If
    // that exceeds 4096, the coded unit is dropped and the package is sent plain.
    if (method == METHOD_ZERORUN) {
        std::string unit = DataUnit('\x03', wevo.data(), wevo.size(), 2 * wevo.size());
        if (unit.size() - kXmpHeaderSize <= kMaxXmpContent)
            return unit;
    }
    return DataUnit('\x00', wevo.data(), wevo.size(), wevo.size());
}

int CTestFrontCodec::AppendDataUnit(std::string* out, const std::string& wevo, uint32_t seq, int method)
{
    // The position where this unit starts. A failed coding attempt cuts out back to it.
    const size_t at = out->size();
    const size_t header = kDataUnitHeaderSize;
    if (method == METHOD_ZERORUN) {
        // Coded from a copy that carries the number (one buffer per thread,
        // reused).
        static thread_local std::string numbered;
        // Works on a copy so that seq can be written without touching the caller's package. The
        // package must be at least 12 bytes long (the offset 8 plus 4).
        numbered.assign(wevo);
        PutU32(&numbered[kWevoSeqOffset], seq);
        // Room for the worst case is reserved directly in out, so the coder writes in place with
        // no second buffer.
        out->resize(at + header + 2 * wevo.size());
        char* end = ZeroRunInto(numbered.data(), numbered.size(), &(*out)[at + header]);
        const size_t length = static_cast<size_t>(end - &(*out)[at + header]);
        // length + 2 is the XMP content length, and it must stay within 4096.
        if (length + 2 <= kMaxXmpContent) {
            out->resize(at + header + length);
            PutDataUnitHeader(&(*out)[at], '\x03', length);
            return METHOD_ZERORUN;
        }
        // Drops the coded attempt before the plain unit is written at the same position.
        out->resize(at);
    }
    out->resize(at + header);
    PutDataUnitHeader(&(*out)[at], '\x00', wevo.size());
    // Plain path: the package bytes are appended unchanged, then the sequence number is patched at
    // header + 8 inside out.
    out->append(wevo);
    PutU32(&(*out)[at + header + kWevoSeqOffset], seq);
    return METHOD_PLAIN;
}

std::string CTestFrontCodec::EncodeKeepAlive()
{
    return std::string("\x00\x02\x00\x00\x05\x00", 6);
}

std::string CTestFrontCodec::EncodeHeartbeatInterval(uint32_t seconds)
{
    std::string out("\x00\x06\x00\x00\x07\x04\x00\x00\x00\x00", 10);
    PutU32(&out[6], seconds);
    return out;
}

std::string CTestFrontCodec::ZeroRunEncode(const std::string& source)
{
    // Sized for the worst case, then trimmed to the end pointer the coder returns.
    std::string out(2 * source.size(), '\0');
    out.resize(static_cast<size_t>(ZeroRunInto(source.data(), source.size(), &out[0]) - &out[0]));
    return out;
}

std::string CTestFrontCodec::ZeroRunDecode(const std::string& source, size_t maxOutput)
{
    std::string out;
    size_t i = 0;
    // Output never exceeds maxOutput: literal and escaped bytes are added only while below it, and
    // runs are checked before they are appended.
    while (i < source.size() && out.size() < maxOutput) {
        unsigned char c = static_cast<unsigned char>(source[i]);
        if (c == 0xE0) {
            // An escape byte with nothing after it ends decoding, and the stray byte is dropped.
            if (i + 1 >= source.size())
                break;
            out += source[i + 1];
            i += 2;
        } else if (c > 0xE0 && c <= 0xEF) {
            // 0xE1..0xEF expand to 1..15 zeros. A run that would pass maxOutput ends decoding
            // rather than being cut short.
            size_t run = c & 0x0F;
            if (out.size() + run > maxOutput)
                break;
            out.append(run, '\0');
            ++i;
        } else {
            out += static_cast<char>(c);
            ++i;
        }
    }
    return out;
}

int CTestFrontCodec::DecodeXmpUnit(const char* data, size_t length, TTestXmpUnit* unit)
{
    // With fewer than 4 bytes the unit's length is still unknown, so more bytes are asked for.
    if (length < kXmpHeaderSize)
        return 0;
    uint8_t type = static_cast<uint8_t>(data[0]);
    size_t ext = static_cast<uint8_t>(data[1]);
    size_t content = GetU16(data + 2);
    // These header values can never become valid, whatever follows: content over 4096, an
    // extension of length 1, or an extension over 127.
    if (content > kMaxXmpContent || ext == 1 || ext > 127)
        return -1;
    // Example: extension 0 and content 10 need 14 bytes in total; with fewer available, the result
    // is 0.
    size_t total = kXmpHeaderSize + ext + content;
    if (length < total)
        return 0;
    unit->type = type;
    unit->tag = 0;
    unit->extData.clear();
    // An extension is a tag byte, a length byte, then data. The data length is clamped to ext - 2
    // so that it stays inside the extension.
    if (ext >= 2) {
        unit->tag = static_cast<uint8_t>(data[4]);
        size_t dataLen = static_cast<uint8_t>(data[5]);
        if (dataLen > ext - 2)
            dataLen = ext - 2;
        unit->extData.assign(data + 6, dataLen);
    }
    unit->content.assign(data + kXmpHeaderSize + ext, content);
    return static_cast<int>(total);
}

bool CTestFrontCodec::DecodeCompressUnit(const std::string& content, std::string* wevo)
{
    // The first byte is the active id and must be 1; the second byte selects the method.
    if (content.size() < 2 || content[0] != 1)
        return false;
    // Zero-run payloads decode to at most 8192 bytes. Any other method byte is treated as plain,
    // and the rest is copied as is.
    if (content[1] == METHOD_ZERORUN)
        *wevo = ZeroRunDecode(content.substr(2), 8192);
    else
        wevo->assign(content, 2, std::string::npos);
    return true;
}

bool CTestFrontCodec::DecodeWevo(const std::string& bytes, TTestPackage* package)
{
    if (bytes.size() < kWevoHeaderSize)
        return false;
    const char* p = bytes.data();
    // The header's content length must match the byte count exactly; extra or missing bytes are
    // both rejected.
    size_t content = GetU16(p + 14);
    if (bytes.size() != kWevoHeaderSize + content)
        return false;
    package->version = static_cast<uint8_t>(p[0]);
    package->chain = p[1];
    package->series = GetU16(p + 2);
    package->tid = GetU32(p + 4);
    package->seq = GetU32(p + 8);
    package->requestId = static_cast<int32_t>(GetU32(p + 16));
    package->fields.clear();
    size_t pos = kWevoHeaderSize;
    // Fields are read while at least 4 bytes remain, and the header's field count is not
    // consulted. A field whose length runs past the end stops the loop, yet the call still returns
    // true.
    while (bytes.size() - pos >= 4) {
        uint16_t fid = GetU16(p + pos);
        size_t len = GetU16(p + pos + 2);
        pos += 4;
        if (bytes.size() - pos < len)
            break;
        package->fields.push_back(TTestField{fid, bytes.substr(pos, len)});
        pos += len;
    }
    return true;
}
