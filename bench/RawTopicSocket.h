#ifndef KQ_BENCH_RAWTOPICSOCKET_H
#define KQ_BENCH_RAWTOPICSOCKET_H

// The raw reader of the stream benchmarks: a plain socket that asks the
// test front for a topic's stream as a client's login does (one
// dissemination entry naming the topic, from its start), once the front has
// taken that request.

#include "fieldcatalogue/FieldDescribes.h"
#include "tools/testfront/CTestFront.h"
#include "tools/testfront/CTestFrontCodec.h"
#include "userapi_se/UserMessageTids.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// The connected socket, or -1.
inline int OpenRawTopicSocket(CTestFront* front, uint16_t topic)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(front->GetPort()));
    TTestPackage login;
    login.tid = TID_ReqUserLogin;
    std::string entry(6, '\0');
    CTestFrontCodec::PutU16(&entry[0], topic);
    login.Add(FID_CZEBDisseminationField, entry);
    std::string unit = CTestFrontCodec::EncodeDataUnit(CTestFrontCodec::EncodeWevo(login), 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        send(fd, unit.data(), unit.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(unit.size()) ||
        !front->WaitForRequests(1, 10000)) {
        close(fd);
        return -1;
    }
    return fd;
}

#endif
