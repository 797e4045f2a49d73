#ifndef KQ_TESTS_SUPPORT_SOCKETPAIR_H
#define KQ_TESTS_SUPPORT_SOCKETPAIR_H

// Test kit: two connected stream sockets for tests that feed a transport
// from the other end.
//   int fds[2];
//   ASSERT_TRUE(kqtest::StreamSocketPair(fds)); // fds[0] <-> fds[1]
//   ... SocketSend(fds[1], ...), SocketRecv(fds[0], ...) ...
//   kqtest::CloseSocketPair(fds);
// Linux: socketpair(AF_UNIX, SOCK_STREAM), close-on-exec. Windows (which
// has no socketpair): a TCP connection over 127.0.0.1, both ends in
// blocking mode with no coalescing delay; the accepted end is checked to be
// the client's own connection.

namespace kqtest {

// Both ends, or false with nothing left open.
bool StreamSocketPair(int fds[2]);
// Closes whichever end is still open (>= 0) and marks it -1.
void CloseSocketPair(int fds[2]);

} // namespace kqtest

#endif
