// libFuzzer target for the repair of the local flow files: each input is a
// script of steps on one flow, "Fuzz.con" in a folder of its own. The flow's
// own steps (a package counted, a read's save, the look every second, a
// count set, a new phase, a login's resume count, a lost session's write of
// every count, the object's end and a new one on the path) are interleaved
// with what another process may do to the file: cut it, write its header in
// place, delete it, put another file, a directory, a symbolic link or a hard
// link to a file elsewhere in its place, give it another name, or take such
// a name away. After every step:
// - the flow's phase and count are those the steps make;
// - every file elsewhere (a link's target, another name) holds what it held
//   when it was made: nothing is written through a link;
// - after a look or a write of every count (a count set, a lost session, the
//   object's end), the path names what no flow file can be (a directory, a
//   symbolic link), or a plain file with one link whose header is the
//   flow's: a file with another name has been replaced by one of the flow's
//   own.

#include "tests/fuzz/FuzzFlowDirectory.h"
#include "userapi_se/CQuarnUserFlow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

// Steps per input: enough to interleave every kind of step several times,
// few enough for a short run on the seed corpus.
const size_t kMaxSteps = 64;
// Files elsewhere, reused by number.
const unsigned kElsewhere = 4;

enum TStep
{
    STEP_COUNT,
    STEP_SAVE,
    STEP_LOOK,
    STEP_SET_COUNT,    // a dissemination's count (parameter)
    STEP_SET_PHASE,    // a new trading day (parameter)
    STEP_RESUME_COUNT, // a login asks for the count
    STEP_WRITE_ALL,    // a lost session
    STEP_END,          // Release, then a new object on the path
    STEP_CUT,          // to 0..7 bytes (parameter)
    STEP_WRITE_IN_PLACE,
    STEP_DELETE,
    STEP_REPLACE_BY_FILE, // of 0..7 bytes (parameter)
    STEP_REPLACE_BY_DIRECTORY,
    STEP_REPLACE_BY_SYMLINK,   // to a file elsewhere (parameter)
    STEP_REPLACE_BY_HARD_LINK, // to a file elsewhere (parameter)
    STEP_ANOTHER_NAME,         // elsewhere (parameter)
    STEP_REMOVE_ELSEWHERE,     // (parameter)
    STEP_KINDS
};

struct TModel
{
    uint16_t phase = 0;
    uint32_t count = 0;
};

class CScript
{
public:
    explicit CScript(const std::string& root)
        : m_flowPrefix(root + "flow/"), m_elsewhere(root + "elsewhere/"), m_path(m_flowPrefix + "Fuzz.con")
    {
    }

    void Run(const uint8_t* data, size_t size)
    {
        Clear();
        if (!OpenFlow())
            return;
        size_t at = 0;
        for (size_t steps = 0; steps < kMaxSteps && at < size; ++steps) {
            TStep step = static_cast<TStep>(data[at++] % STEP_KINDS);
            uint8_t parameter = at < size ? data[at] : 0;
            if (TakesParameter(step) && at < size)
                ++at;
            Do(step, parameter);
            Check(step);
        }
        m_flow.reset();
        CheckPath();
        Clear();
    }

private:
    static bool TakesParameter(TStep step)
    {
        switch (step) {
        case STEP_SET_COUNT:
        case STEP_SET_PHASE:
        case STEP_CUT:
        case STEP_WRITE_IN_PLACE:
        case STEP_REPLACE_BY_FILE:
        case STEP_REPLACE_BY_SYMLINK:
        case STEP_REPLACE_BY_HARD_LINK:
        case STEP_ANOTHER_NAME:
        case STEP_REMOVE_ELSEWHERE:
            return true;
        default:
            return false;
        }
    }

    static std::string Header(uint16_t phase, uint32_t count)
    {
        const char bytes[6] = {char(phase >> 8),  char(phase),      char(count >> 24),
                               char(count >> 16), char(count >> 8), char(count)};
        return std::string(bytes, 6);
    }

    static std::string ReadAll(const std::string& path, bool follow)
    {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
        if (fd < 0)
            return "<none>";
        std::string bytes;
        char buffer[64];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof(buffer))) > 0)
            bytes.append(buffer, static_cast<size_t>(got));
        close(fd);
        return bytes;
    }

    static void WriteNew(const std::string& path, const std::string& bytes)
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            std::abort();
        if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::abort();
        close(fd);
    }

    // What the path names: 0 nothing, 'f' a plain file with one link, 'l'
    // one with more, 'd' a directory, 's' a symbolic link.
    char Kind() const
    {
        struct stat st;
        if (lstat(m_path.c_str(), &st) != 0)
            return 0;
        if (S_ISDIR(st.st_mode))
            return 'd';
        if (S_ISLNK(st.st_mode))
            return 's';
        if (!S_ISREG(st.st_mode))
            std::abort();
        return st.st_nlink > 1 ? 'l' : 'f';
    }

    void RemovePath()
    {
        if (Kind() == 'd')
            rmdir(m_path.c_str());
        else
            unlink(m_path.c_str());
    }

    std::string ElsewhereName(uint8_t parameter) const { return m_elsewhere + std::to_string(parameter % kElsewhere); }

    // A fresh file elsewhere with bytes of its own (what was there goes).
    std::string MakeElsewhere(uint8_t parameter)
    {
        std::string name = ElsewhereName(parameter);
        unlink(name.c_str());
        m_kept.erase(name);
        std::string bytes = "elsewhere " + std::to_string(parameter) + Header(parameter, parameter);
        WriteNew(name, bytes);
        m_kept[name] = bytes;
        return name;
    }

    void Clear()
    {
        for (unsigned i = 0; i < kElsewhere; ++i)
            unlink((m_elsewhere + std::to_string(i)).c_str());
        m_kept.clear();
        RemovePath();
        mkdir(m_flowPrefix.c_str(), 0700);
        mkdir(m_elsewhere.c_str(), 0700);
        m_model = TModel();
    }

    bool OpenFlow()
    {
        m_flow.reset(new CQuarnUserFlow());
        std::string failure;
        if (m_flow->TryOpen("Fuzz", m_flowPrefix.c_str(), true, &failure) != CQuarnUserFlow::FLOW_OPENED)
            std::abort();
        return true;
    }

    void Do(TStep step, uint8_t parameter)
    {
        const char kind = Kind();
        switch (step) {
        case STEP_COUNT:
            if (static_cast<uint32_t>(m_flow->Append(nullptr, 0)) != m_model.count)
                std::abort();
            ++m_model.count;
            break;
        case STEP_SAVE:
            m_flow->SaveCount();
            break;
        case STEP_LOOK:
            m_flow->InspectFile();
            break;
        case STEP_SET_COUNT:
            // High counts too: above what a login can ask for.
            m_model.count = uint32_t(parameter) << 24 | parameter;
            m_flow->Truncate(static_cast<int>(m_model.count));
            break;
        case STEP_SET_PHASE:
            if (parameter != m_model.phase) {
                m_model.phase = parameter;
                m_model.count = 0;
            }
            m_flow->SetCommPhaseNo(parameter);
            break;
        case STEP_RESUME_COUNT: {
            bool restarts = m_model.count > static_cast<uint32_t>(INT32_MAX);
            if (restarts)
                m_model = TModel();
            if (m_flow->GetResumeCount() != static_cast<int32_t>(m_model.count))
                std::abort();
            break;
        }
        case STEP_WRITE_ALL:
            m_flow->WriteCount();
            break;
        case STEP_END:
            m_flow.reset();
            CheckPath();
            // The next object on the path opens what is there, or, where
            // that cannot be a flow file, a new one once it is taken away.
            if (Kind() != 'f') {
                RemovePath();
                m_model = TModel();
            }
            OpenFlow();
            break;
        case STEP_CUT:
            if (kind == 'f' && truncate(m_path.c_str(), parameter % 8) != 0)
                std::abort();
            break;
        case STEP_WRITE_IN_PLACE:
            if (kind == 'f') {
                int fd = open(m_path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
                std::string header = Header(parameter, 0x01000000u * parameter + 7);
                if (fd < 0 || pwrite(fd, header.data(), header.size(), 0) != 6)
                    std::abort();
                close(fd);
            }
            break;
        case STEP_DELETE:
            RemovePath();
            break;
        case STEP_REPLACE_BY_FILE:
            RemovePath();
            WriteNew(m_path, std::string("another file").substr(0, parameter % 8));
            break;
        case STEP_REPLACE_BY_DIRECTORY:
            RemovePath();
            if (mkdir(m_path.c_str(), 0700) != 0)
                std::abort();
            break;
        case STEP_REPLACE_BY_SYMLINK:
            RemovePath();
            if (symlink(MakeElsewhere(parameter).c_str(), m_path.c_str()) != 0)
                std::abort();
            break;
        case STEP_REPLACE_BY_HARD_LINK:
            RemovePath();
            if (link(MakeElsewhere(parameter).c_str(), m_path.c_str()) != 0)
                std::abort();
            break;
        case STEP_ANOTHER_NAME:
            if (kind == 'f' || kind == 'l') {
                std::string name = ElsewhereName(parameter);
                unlink(name.c_str());
                m_kept.erase(name);
                if (link(m_path.c_str(), name.c_str()) != 0)
                    std::abort();
                // Whatever the other names of this file hold stays.
                m_kept[name] = ReadAll(name, false);
                for (auto& kept : m_kept)
                    if (kept.first != name && SameFile(kept.first, name))
                        kept.second = m_kept[name];
            }
            break;
        case STEP_REMOVE_ELSEWHERE: {
            std::string name = ElsewhereName(parameter);
            unlink(name.c_str());
            m_kept.erase(name);
            break;
        }
        case STEP_KINDS:
            break;
        }
    }

    static bool SameFile(const std::string& a, const std::string& b)
    {
        struct stat sa, sb;
        return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
               sa.st_ino == sb.st_ino;
    }

    // The path names what no flow file can be, or the flow's header in a
    // file of the flow's own.
    void CheckPath() const
    {
        char kind = Kind();
        if (kind == 0)
            std::abort(); // a look, a write or an end makes the file again
        if (kind == 'l')
            std::abort(); // a file with another name is replaced
        if (kind == 'f' && ReadAll(m_path, false).substr(0, 6) != Header(m_model.phase, m_model.count))
            std::abort();
    }

    void Check(TStep step) const
    {
        if (m_flow->GetCommPhaseNo() != m_model.phase || static_cast<uint32_t>(m_flow->GetCount()) != m_model.count)
            std::abort();
        for (const auto& kept : m_kept)
            if (ReadAll(kept.first, false) != kept.second)
                std::abort();
        switch (step) {
        case STEP_LOOK:
        case STEP_SET_COUNT:
        case STEP_WRITE_ALL:
        case STEP_END:
            CheckPath();
            break;
        default:
            break;
        }
    }

    std::string m_flowPrefix;
    std::string m_elsewhere;
    std::string m_path;
    std::unique_ptr<CQuarnUserFlow> m_flow;
    TModel m_model;
    // The files elsewhere and the bytes each must keep.
    std::map<std::string, std::string> m_kept;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The flow says each repair on standard output: not the fuzzer's.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CFuzzFlowDirectory directory("flow-repair");
    if (directory.prefix.empty())
        return 0;
    static CScript script(directory.prefix);
    script.Run(data, size);
    return 0;
}
