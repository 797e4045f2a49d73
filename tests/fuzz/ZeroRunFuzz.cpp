// libFuzzer target for the zero-run decoder: arbitrary bytes decoded into
// an output area of any capacity (taken from the input) must never write a
// byte past it nor report more than it, and any bytes encoded and decoded
// again come back unchanged.

#include "compressprotocol/CompressUtil.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 16386)
        return 0;
    const unsigned int capacity = (static_cast<unsigned int>(data[0]) << 8 | data[1]) % 8192;
    const unsigned char* source = data + 2;
    const unsigned int length = static_cast<unsigned int>(size - 2);

    // Decoding into exactly capacity bytes (a read or write past either
    // area is caught by the sanitizer).
    std::unique_ptr<unsigned char[]> input(new unsigned char[length]);
    memcpy(input.get(), source, length);
    std::unique_ptr<char[]> out(new char[capacity]);
    unsigned int written = capacity;
    if (ZeroRunDecode(input.get(), length, out.get(), &written) != 0)
        abort();
    if (written > capacity)
        abort();

    // Encode, then decode: the input comes back. Each unit takes at most
    // two bytes, so twice the length is always room enough.
    const unsigned int codedRoom = 2 * length + 2;
    std::unique_ptr<char[]> coded(new char[codedRoom]);
    unsigned int codedLength = codedRoom;
    if (ZeroRunEncode(reinterpret_cast<const char*>(input.get()), length, coded.get(), &codedLength) != 0)
        abort();
    if (codedLength > codedRoom)
        abort();
    std::unique_ptr<char[]> back(new char[length]);
    unsigned int backLength = length;
    ZeroRunDecode(reinterpret_cast<const unsigned char*>(coded.get()), codedLength, back.get(), &backLength);
    if (backLength != length || memcmp(back.get(), input.get(), length) != 0)
        abort();

    // Encoding into an area too small fails without writing past it.
    if (capacity < codedLength) {
        std::unique_ptr<char[]> small(new char[capacity]);
        unsigned int smallLength = capacity;
        if (ZeroRunEncode(reinterpret_cast<const char*>(input.get()), length, small.get(), &smallLength) != -1)
            abort();
        if (smallLength > capacity)
            abort();
    }
    return 0;
}
