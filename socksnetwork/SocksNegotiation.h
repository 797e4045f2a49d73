#ifndef KQ_SOCKSNETWORK_SOCKSNEGOTIATION_H
#define KQ_SOCKSNETWORK_SOCKSNEGOTIATION_H

// The client side of the SOCKS4, SOCKS4a and SOCKS5 CONNECT negotiations
// (RFC 1928 with the user name and password method of RFC 1929), run on a
// connected non-blocking socket on the calling thread (each a
// CSocksNegotiation driven with blocking waits). Every wait is bounded by
// the time-out given (30000 ms by default); the negotiation as a whole is
// not.
//
// The last socket error and the last message are kept per thread, so that
// negotiations on different connect threads do not mix them.

// Result codes of Socks4Connect and Socks5Connect.
const int SOCKS_OK = 0;
const int SOCKS_UNRESOLVED = 1;     // SOCKS4: the destination does not resolve locally
const int SOCKS_FAILED = 2;         // any other failure
const int SOCKS_NAME_TOO_LONG = 3;  // SOCKS5: destination name above 255 bytes
const int SOCKS_READ_TIMEOUT = 4;   // no reply in time (SOCKS4: the reply; SOCKS5: any of its replies)
const int SOCKS_READ_EXCEPTION = 5; // SOCKS5: exception condition while waiting

// Default wait of every step of a negotiation, in milliseconds.
const int kSocksWaitTimeoutMs = 30000;
// Room of the last message (499 characters and the terminating zero).
const int kSocksMessageSize = 500;

// Bits of a SocksWaitReady result.
const int SOCKS_READY_READ = 1;
const int SOCKS_READY_WRITE = 2;
const int SOCKS_READY_EXCEPTION = 4;

// A destination port outside 1-65535 fails with SOCKS_FAILED before
// anything is sent.
int Socks4Connect(int socket, const char* userId, const char* host, int port, bool socks4a,
                  int timeoutMs = kSocksWaitTimeoutMs);
int Socks5Connect(int socket, const char* user, const char* password, const char* host, int port,
                  int timeoutMs = kSocksWaitTimeoutMs);

// -1 on failure (also when both sockets are -1), 0 when the time-out passed,
// else the SOCKS_READY_* bits. A time-out above 0 waits at most that long,
// 0 only polls, below 0 waits without limit. An abandoned connect round
// (CConnectAbandonWatch) ends the wait at once with -1 (ECONNABORTED).
int SocksWaitReady(int readSocket, int writeSocket, int timeoutMs);
// The SOCKS_READY_* bits of a socket's poll events, for a wait to read
// and/or to write.
int SocksReadyBits(short revents, bool read, bool write);
// 0 once exactly size bytes are in (*received = size), else -1
// (*received = 0). The time-out bounds each wait for a chunk; *timedOut,
// when given, tells whether the failure was a wait that ran out.
int SocksReadExact(int socket, char* buffer, int size, int* received, int timeoutMs, bool* timedOut = nullptr);
// The wall-clock time: whole seconds and the microseconds of the second
// (milliseconds times 1000).
void SocksGetTimeOfDay(long* seconds, long* microseconds);

int SocksLastError();
const char* SocksLastMessage();
// Clears the calling thread's last error and message (tests).
void SocksResetLast();

#endif
