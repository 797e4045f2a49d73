/*
 * Byte codec for runs of zero bytes. ZeroRunEncode turns each run of up to kMaxRun zeros into one
 * byte, kEscape + n, and sends a literal byte in kEscape's range as kEscape followed by that byte.
 * ZeroRunDecode reverses this. Both read the output capacity from *outputNumBytes and leave the
 * written count there.
 */
#include "compressprotocol/CompressUtil.h"

#include <cstring>

namespace {
const unsigned char kEscape = 0xE0;
// Longer runs are split: 40 zeros encode as 15 + 15 + 10, that is 0xEF, 0xEF, 0xEA.
const unsigned int kMaxRun = 15;
} // namespace

int ZeroRunEncode(const char* source, unsigned int length, char* outputBuffer, unsigned int* outputNumBytes)
{
    if (outputBuffer == nullptr || outputNumBytes == nullptr)
        return -1;
    const unsigned char* src = reinterpret_cast<const unsigned char*>(source);
    unsigned char* out = reinterpret_cast<unsigned char*>(outputBuffer);
    unsigned int capacity = *outputNumBytes;
    unsigned int iteratorOut = 0;
    unsigned int i = 0;
    while (i < length) {
        unsigned char c = src[i];
        if (c == 0) {
            unsigned int n = 1;
            while (n < kMaxRun && i + n < length && src[i + n] == 0)
                n++;
            if (iteratorOut + 1 > capacity) {
                *outputNumBytes = iteratorOut;
                return -1;
            }
            // n is 1..15, so the byte is 0xE1..0xEF and is never the bare escape.
            out[iteratorOut++] = static_cast<unsigned char>(kEscape + n);
            i += n;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (iteratorOut + 2 > capacity) {
                *outputNumBytes = iteratorOut;
                return -1;
            }
            out[iteratorOut++] = kEscape;
            out[iteratorOut++] = c;
            i++;
        } else {
            if (iteratorOut + 1 > capacity) {
                *outputNumBytes = iteratorOut;
                return -1;
            }
            out[iteratorOut++] = c;
            i++;
        }
    }
    *outputNumBytes = iteratorOut;
    return 0;
}

int ZeroRunDecode(const unsigned char* source, unsigned int length, char* outputBuffer, unsigned int* outputNumBytes)
{
    if (outputBuffer == nullptr || outputNumBytes == nullptr)
        return -1;
    unsigned char* out = reinterpret_cast<unsigned char*>(outputBuffer);
    unsigned int capacity = *outputNumBytes;
    unsigned int written = 0;
    unsigned int i = 0;
    // Stops once the output is full; the rest of the source is left unread, and the return value
    // does not show it.
    while (i < length && written < capacity) {
        unsigned char c = source[i];
        if (c == kEscape) {
            // A lone escape at the end has no byte to pass on.
            if (i + 1 >= length)
                break;
            out[written++] = source[i + 1];
            i += 2;
        } else if (c > kEscape && c <= 0xEF) {
            // The run length is the low nibble: 0xEA gives 10 zeros.
            unsigned int n = c & 0x0F;
            // A run larger than the room left is dropped whole, not cut.
            if (n > capacity - written)
                break;
            memset(out + written, 0, n);
            written += n;
            i++;
        } else {
            out[written++] = c;
            i++;
        }
    }
    *outputNumBytes = written;
    return 0;
}
