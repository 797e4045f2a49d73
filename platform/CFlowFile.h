#ifndef KQ_PLATFORM_CFLOWFILE_H
#define KQ_PLATFORM_CFLOWFILE_H

#include "platform/CTestHook.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// A flow file opened for reading and writing at given offsets. It is never
// opened through a link: Linux opens with O_NOFOLLOW; Windows opens with
// CreateFileA without following reparse points and refuses one. Anything
// but a regular file (a directory, a device, a pipe) is refused too. A file
// with more than one link (a hard link: the same file under another name,
// perhaps outside the flow folder, which a write would change as well) is
// opened, told (OPEN_LINKED) and never written: Replace puts a file of its
// own in its place.
// Nothing of it is mapped into memory: another process may cut the file at
// any time, and a read past its end is then a short count, a write one that
// lengthens it again, never a fault. Another process may also delete it, or
// put something else in its place (POSIX; Windows opens it without sharing
// deletion, so there it can be neither deleted nor renamed while open), or
// give it another name (a hard link): Look tells.
// Thread: one thread at a time: its owner's.
class CFlowFile
{
public:
    enum TOpenResult
    {
        OPEN_OK = 0,
        OPEN_FAILED = 1,      // the error number says why
        OPEN_NOT_REGULAR = 2, // opened, but not a regular file (closed again)
        OPEN_LINKED = 3,      // opened and held, but a file with more than one link: read it, then Replace
    };

    // What the file's path names now.
    enum TPlace
    {
        PLACE_HELD = 0,   // the open file
        PLACE_EMPTY = 1,  // nothing: the file was deleted or renamed away
        PLACE_TAKEN = 2,  // something else: another file, a directory, a link
        PLACE_LINKED = 3, // the open file, with more than one link now
    };

    CFlowFile();
    ~CFlowFile() { Close(); }
    CFlowFile(const CFlowFile&) = delete;
    CFlowFile& operator=(const CFlowFile&) = delete;

    // Opens path, creating it (empty) when it does not exist, in place of
    // the file open now; when it fails, the file open before stays open. On
    // OPEN_FAILED *error takes the error number (errno values). Windows
    // takes the path in the program's code page (GetACP, as every narrow
    // call does) and refuses one the code page cannot hold (EILSEQ: bytes
    // that are no text of it, or a '?' in place of a letter it lacks).
    TOpenResult Open(const char* path, int* error);
    // The words for an error number these calls gave: the system's text;
    // on Windows, for EILSEQ, that the path is no name in the program's
    // code page, which it names, and what names outside it need.
    static std::string ErrorText(int error);
    bool IsOpen() const { return m_handle != -1; }
    void Close();
    // Reads or writes at offset; the count done, or -1 with *error set.
    long ReadAt(void* buffer, size_t length, uint64_t offset, int* error);
    long WriteAt(const void* data, size_t length, uint64_t offset, int* error);
    // The file's length in bytes as it stands now (another process may
    // have cut or grown it), or -1 with *error set.
    int64_t Size(int* error);
    // One look at the path the file was opened with: what it names now and,
    // when that is the open file (held or linked), its length in *size (-1
    // when the system does not tell). A path that cannot be looked at (a
    // folder on it no longer searchable) counts as held.
    TPlace Look(int64_t* size);
    // Puts a file of its own in the open file's place: a new file beside
    // its path (the same folder, a temporary name, created exclusively,
    // never through a link) gets data, and is renamed over the path. The
    // open file is let go, unwritten: its other names keep their bytes. The
    // new file is held from then on. False with *error set (errno values)
    // when it could not be done; the new file is removed again, and the
    // file open before stays open (POSIX). Windows renames over no file held
    // open without shared deletion: the file is let go before the rename
    // and opened again at its path afterwards, whatever the rename did; when
    // that open fails too, nothing is held (IsOpen tells).
    bool Replace(const void* data, size_t length, int* error);
    // A leftover that RemoveLeftovers did not see go.
    enum TLeftoverState
    {
        LEFTOVER_NOT_REMOVED = 0, // the system refused to look at it or to remove it: error says why
        LEFTOVER_STILL_NAMED = 1, // the system said it removed it, yet its name still answers (Windows)
    };
    struct TKeptLeftover
    {
        std::string path;
        TLeftoverState state;
        // An errno value: why it was not removed; for one still named, why
        // the look at its name after the removal failed (0: it was found).
        int error;
    };
    // Removes what a replacement of this file left beside it when its
    // process ended between the new file's create and its rename: the
    // files named exactly as TemporaryName names them for this path (the
    // process id and the number as it prints them: decimal, no sign, no
    // leading zero, at most 32 bits each) that can no longer be renamed
    // (IsLeftover), and of those only a plain file with one link: nothing
    // else (a link, a directory, a file with more than one link, a name of
    // another form stays, and so does the file of a process that still
    // runs, which may yet rename it). A process is known by its id only: a
    // file left by one that ended stays while another process (but this
    // one) has that id, and one left by a process of another machine or
    // another process-id namespace sharing the folder is judged by the id
    // it has here. Appends the paths removed to *removed, and to *kept
    // those it meant to remove but did not see go, with what the system
    // answered.
    void RemoveLeftovers(std::vector<std::string>* removed, std::vector<TKeptLeftover>* kept);
    // Test hook (CTestHook), set while no other thread uses the file: run
    // by Replace right before the rename (on Windows, the file held is let
    // go by then).
    void SetBeforeRename(std::function<void()> step) { m_BeforeRename.Set(std::move(step)); }

private:
    // The name of a replacement beside path, made by this process (number:
    // its own count of them).
    static std::string TemporaryName(const std::string& path, unsigned long process);
    // path's folder ("" for the current one, else ending with its
    // separator) and the file's name in it.
    static void SplitPath(const std::string& path, std::string* folder, std::string* name);
    // Whether entry, a name in a flow file's folder, is exactly one that
    // TemporaryName gives for the file named name there (by any process),
    // with the process's id and the number in it.
    static bool IsTemporaryName(const std::string& name, const std::string& entry, uint64_t* process, uint64_t* number);
    // Whether entry is such a name left by a replacement that can no longer
    // finish: its process has ended, or it has this process's id
    // (ownProcess) and a number this process has not given yet.
    static bool IsLeftover(const std::string& name, const std::string& entry, unsigned long ownProcess);
    // Whether no process with this id runs now.
    static bool ProcessHasEnded(uint64_t process);

    intptr_t m_handle; // a descriptor, or a Windows HANDLE
    std::string m_path;
    // POSIX: the open file's device and inode, to know it at its path.
    uint64_t m_device;
    uint64_t m_inode;
    CTestHook m_BeforeRename;
};

#endif
