#ifndef KQ_SSLNETWORK_SSLBIO_H
#define KQ_SSLNETWORK_SSLBIO_H

typedef struct bio_st BIO;

// A socket BIO whose writes never raise SIGPIPE (sent through SocketSend);
// it does not close the descriptor. Null when it cannot be made.
BIO* NewNoSignalSocketBio(int socket);

#endif
