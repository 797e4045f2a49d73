#ifndef KQ_COMPRESSPROTOCOL_COMPRESSUTIL_H
#define KQ_COMPRESSPROTOCOL_COMPRESSUTIL_H

// Zero-run code: a run of n zero bytes (1..15) becomes 0xE0 + n, a byte
// from 0xE0 to 0xEF becomes 0xE0 and the byte, every other byte stays.
//
// On entry *outputNumBytes is the capacity of the output area, on return
// the number of bytes written.

// Returns 0; -1 (with the bytes written so far counted) when there is no
// output area or it lacks room for a unit.
int ZeroRunEncode(const char* source, unsigned int length, char* outputBuffer, unsigned int* outputNumBytes);

// Never fails on any input: output that does not fit is cut off at the last
// unit that fits, a trailing lone 0xE0 ends the decoding. Returns 0; -1
// only without an output area.
int ZeroRunDecode(const unsigned char* source, unsigned int length, char* outputBuffer, unsigned int* outputNumBytes);

#endif
