// A libFuzzer target with undefined behaviour on every input (a signed
// overflow): built with the fuzz targets' flags, its run must fail. It
// checks that the fuzz build stops at undefined behaviour instead of
// printing a "runtime error:" and going on.

#include <climits>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)data;
    volatile int big = INT_MAX;
    volatile int step = static_cast<int>(size % 2) + 1;
    volatile int sum = big + step;
    return sum == 0 ? 1 : 0;
}
