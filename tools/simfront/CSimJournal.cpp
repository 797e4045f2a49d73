#include "tools/simfront/CSimJournal.h"

#include <cstring>
#include <unistd.h>
#include <utility>

namespace {
const char kTag[8] = {'K', 'Q', 'S', 'I', 'M', 'J', '1', '\n'};
const size_t kHeaderSize = sizeof(kTag) + 8;
// No package of the front comes near this; a longer record is damage.
const uint32_t kMaxRecord = 64 * 1024;
} // namespace

CSimJournal::~CSimJournal()
{
    Close();
}

void CSimJournal::Close()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_file != nullptr)
        fclose(m_file);
    m_file = nullptr;
}

bool CSimJournal::StartOver(const std::string& tradingDay)
{
    if (fflush(m_file) != 0 || ftruncate(fileno(m_file), 0) != 0 || fseek(m_file, 0, SEEK_SET) != 0)
        return false;
    std::string header(kTag, sizeof(kTag));
    header += tradingDay.substr(0, 8);
    header.resize(kHeaderSize, '\0');
    return fwrite(header.data(), 1, header.size(), m_file) == header.size() && fflush(m_file) == 0;
}

bool CSimJournal::Open(const std::string& path, const std::string& tradingDay, std::vector<TSimJournalEntry>* entries)
{
    Close();
    std::lock_guard<std::mutex> guard(m_mutex);
    entries->clear();
    m_file = fopen(path.c_str(), "r+b");
    if (m_file == nullptr)
        m_file = fopen(path.c_str(), "w+b");
    if (m_file == nullptr)
        return false;

    char header[kHeaderSize];
    std::string day = tradingDay.substr(0, 8);
    day.resize(8, '\0');
    bool sameDay = fread(header, 1, sizeof(header), m_file) == sizeof(header) &&
                   memcmp(header, kTag, sizeof(kTag)) == 0 && memcmp(header + sizeof(kTag), day.data(), 8) == 0;
    if (!sameDay) {
        if (StartOver(tradingDay))
            return true;
        fclose(m_file);
        m_file = nullptr;
        return false;
    }
    // Read the records; keep the file up to the last whole one, unless a
    // record names no user: the file is then left as it is (the front does
    // not use such a file).
    long good = static_cast<long>(kHeaderSize);
    bool userless = false;
    for (;;) {
        char length[4];
        if (fread(length, 1, sizeof(length), m_file) != sizeof(length))
            break;
        uint32_t size = CTestFrontCodec::GetU32(length);
        if (size == 0 || size > kMaxRecord)
            break;
        std::string wevo(size, '\0');
        TSimJournalEntry entry;
        if (fread(&wevo[0], 1, size, m_file) != size || !CTestFrontCodec::DecodeWevo(wevo, &entry.package))
            break;
        std::vector<TTestField>& fields = entry.package.fields;
        if (!fields.empty() && fields.back().fid == kUserFid) {
            entry.user = fields.back().data;
            fields.pop_back();
        }
        userless = userless || entry.user.empty();
        entries->push_back(std::move(entry));
        good += static_cast<long>(sizeof(length) + size);
    }
    if (userless)
        return fseek(m_file, 0, SEEK_END) == 0;
    if (fflush(m_file) != 0 || ftruncate(fileno(m_file), good) != 0 || fseek(m_file, good, SEEK_SET) != 0) {
        fclose(m_file);
        m_file = nullptr;
        return false;
    }
    return true;
}

void CSimJournal::Append(const TTestPackage& package, const std::string& user)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_file == nullptr)
        return;
    TTestPackage record = package;
    record.Add(kUserFid, user);
    std::string wevo = CTestFrontCodec::EncodeWevo(record);
    char length[4];
    CTestFrontCodec::PutU32(length, static_cast<uint32_t>(wevo.size()));
    fwrite(length, 1, sizeof(length), m_file);
    fwrite(wevo.data(), 1, wevo.size(), m_file);
    fflush(m_file);
}
