#ifndef KQ_TESTS_SUPPORT_STANDARDINPUTCLOSED_H
#define KQ_TESTS_SUPPORT_STANDARDINPUTCLOSED_H

// Test kit: StandardInputClosed, which closes descriptor 0 for its scope,
// so that the next descriptor the process opens would be 0, as in a program
// that closed its input. Standard input is kept aside and put back at the
// end, unless something else (a peer's socket) holds descriptor 0 by then.
// The check and the put-back are two steps: end the scope only when no
// other thread may be opening a descriptor (a peer's accept included), or a
// descriptor taken between them is silently replaced.

#include <fcntl.h>
#include <unistd.h>

namespace kqtest {

class StandardInputClosed
{
public:
    StandardInputClosed() : m_saved(dup(STDIN_FILENO)) { close(STDIN_FILENO); }
    ~StandardInputClosed()
    {
        if (fcntl(STDIN_FILENO, F_GETFD) == -1)
            dup2(m_saved, STDIN_FILENO);
        close(m_saved);
    }
    StandardInputClosed(const StandardInputClosed&) = delete;
    StandardInputClosed& operator=(const StandardInputClosed&) = delete;

private:
    int m_saved;
};

} // namespace kqtest

#endif
