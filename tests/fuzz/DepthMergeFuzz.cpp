// Incremental depth-market-data updates from a front, merged into one
// storage: the input is a sequence of updates, each a 16-bit big-endian
// length and that many bytes of fields (identifier, length, data). After
// every update each stored record must still be found under its own key.

#include "datastruct/CFieldSet.h"
#include "userapi_se/md/CQuarnTopicDepthMarketDataStorage.h"
#include "userapi_se/md/DepthMarketDataMerge.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CQuarnTopicDepthMarketDataStorage storage;
    std::vector<CQuarnTopicDepthMarketDataField*> records;
    CFieldSet package;
    package.AllocateMax(65536 + 16, 0);
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        if (length > size - at)
            length = size - at;
        char* area = package.Reset();
        std::memcpy(area, data + at, length);
        package.Truncate(static_cast<int>(length));
        at += length;
        CQuarnTopicDepthMarketDataField* record = MergeDepthMarketDataUpdate(storage, package);
        if (record != nullptr) {
            bool known = false;
            for (CQuarnTopicDepthMarketDataField* r : records)
                known = known || r == record;
            if (!known)
                records.push_back(record);
        }
        for (CQuarnTopicDepthMarketDataField* r : records)
            if (storage.Find(r->Key, r->InstrumentID, r->ExchangeID) != r)
                abort();
    }
    if (static_cast<size_t>(storage.GetCount()) != records.size())
        abort();
    return 0;
}
