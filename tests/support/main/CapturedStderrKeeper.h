#ifndef KQ_TESTS_SUPPORT_MAIN_CAPTUREDSTDERRKEEPER_H
#define KQ_TESTS_SUPPORT_MAIN_CAPTUREDSTDERRKEEPER_H

// Every test binary's main: what a process said on standard error while it
// was sent to a file survives an abnormal end.
//
// While a GoogleTest death test runs its child, the parent sends its
// standard error to a file of its own, and the child (which shares the
// parent's standard handles on Windows) writes there too; the parent reads
// the file once the child has ended. A parent that ends abnormally
// meanwhile (a check of GoogleTest's own that fails and aborts, a crash)
// would leave all of it in that file, and the test's log would stop without
// a word. On Windows, KeepCapturedStderrAtAbnormalEnd (the main calls it
// first) makes such an end (abort, an exception nothing handles) copy the
// file to the standard error the process started with, under a line that
// says so. Elsewhere it does nothing.

namespace kqtest {

void KeepCapturedStderrAtAbnormalEnd();

} // namespace kqtest

#endif
