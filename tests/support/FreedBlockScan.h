#ifndef KQ_TESTS_SUPPORT_FREEDBLOCKSCAN_H
#define KQ_TESTS_SUPPORT_FREEDBLOCKSCAN_H

// Test kit: whether memory freed while a scan runs still held a secret -
// what a scan of the heap would find of it once the memory is given back.
//   CFreedBlockScan scan(secret [, run]);
//   ... build, use and free (Release) the objects that had the secret ...
//   EXPECT_EQ(0, scan.Found());
// While the object lives, every block freed through operator delete (on
// any thread) is searched, just before it is freed, for a run of `run`
// consecutive bytes of the secret (the whole secret when shorter), as
// SecretRuns.h searches. Found() counts the blocks that held one, Scanned()
// the blocks searched. One scan at a time; the secret is at most 255 bytes.
// Keep the test's own copies of the secret alive across the scan (or on
// the stack): a copy the test frees meanwhile is found too.
//
// The scan replaces the global operator delete (the blocks go on to the
// one it replaces): only the binaries that link support/freed/ scan, and
// only on Linux (tests/CMakeLists.txt).

#include <cstddef>
#include <string>

namespace kqtest {

class CFreedBlockScan
{
public:
    explicit CFreedBlockScan(const std::string& secret, size_t run = 4);
    ~CFreedBlockScan();
    CFreedBlockScan(const CFreedBlockScan&) = delete;
    CFreedBlockScan& operator=(const CFreedBlockScan&) = delete;

    int Found() const;
    int Scanned() const;
};

} // namespace kqtest

#endif
