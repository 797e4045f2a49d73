#ifndef KQ_TESTS_SUPPORT_STDERRCAPTURE_H
#define KQ_TESTS_SUPPORT_STDERRCAPTURE_H

// Test kit: what the process writes on standard error while the object
// lives goes to a private file instead, readable at any time (see
// COutputCapture).
//   CStderrCapture capture;
//   WaitUntil([&] { return capture.Contains("Can not connect to"); });

#include "support/OutputCapture.h"

namespace kqtest {

class CStderrCapture : public COutputCapture
{
public:
    CStderrCapture() : COutputCapture(stderr) {}
};

} // namespace kqtest

#endif
