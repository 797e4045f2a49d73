// What each consumer program does with one API object (C++11): makes it on
// a flow path, reads its version and trading day, and releases it.

#ifndef KAVIQUARN_EXAMPLES_CONSUMERRUN_H
#define KAVIQUARN_EXAMPLES_CONSUMERRUN_H

#include <cstdio>
#include <cstring>

namespace kqconsumer {

// A callback object of the given interface that only notes a connection.
// Thread: its callback on the library's reactor thread.
template <class TSpi>
class CQuietSpi : public TSpi
{
public:
    void OnFrontConnected() override { std::printf("connected\n"); }
};

// Makes an API object with create(), prints pszLabel, the version and the
// trading day, and releases it. 0 when all of that worked and the version
// is the expected one, else 1.
template <class TApi, class TSpi, class TCreate>
int RunConsumer(const char* pszLabel, const char* pszVersion, TCreate create)
{
    std::printf("%s version %s\n", pszLabel, pszVersion);
    TApi* api = create();
    if (api == nullptr) {
        std::printf("%s: no API object\n", pszLabel);
        return 1;
    }
    CQuietSpi<TSpi> spi;
    api->RegisterSpi(&spi);
    std::printf("%s trading day %s\n", pszLabel, api->GetTradingDay());
    api->Release();
    return std::strncmp(pszVersion, "v3.7.3_", 7) == 0 ? 0 : 1;
}

} // namespace kqconsumer

#endif
