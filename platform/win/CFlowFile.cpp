// CreateFileA under CFlowFile.
#include "platform/CFlowFile.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

int ErrorNumber(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_INVALID_NAME:
        return EINVAL;
    default:
        return EIO;
    }
}

// Whether a path's bytes are text of the program's code page: other bytes
// the narrow calls would read as other letters than meant (U+FFFD in
// UTF-8), naming another file.
bool IsCodePageText(const char* path)
{
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0) != 0 ||
           GetLastError() != ERROR_NO_UNICODE_TRANSLATION;
}

// The path the system gives for what handle names, every link on the way
// followed (empty when it gives none).
std::wstring FinalPath(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, &path[0], static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
        if (length == 0)
            return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length); // too small: the length asked for, its end included
    }
    return std::wstring();
}

// The final path of a flow file's folder ("" for the current one), without
// a closing separator; empty when the system gives none.
std::wstring FolderFinalPath(const std::string& folder)
{
    HANDLE handle = CreateFileA(folder.empty() ? "." : folder.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::wstring();
    std::wstring path = FinalPath(handle);
    CloseHandle(handle);
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

bool SameName(const std::wstring& one, const wchar_t* other, size_t otherLength)
{
    return CompareStringOrdinal(one.data(), static_cast<int>(one.size()), other, static_cast<int>(otherLength), TRUE) ==
           CSTR_EQUAL;
}

// Whether handle, opened at the name name (in the program's code page) of
// the folder whose final path is folder, is that folder's entry itself,
// not a file another name leads to. Windows shows a link as a reparse
// point, which is refused before; Wine follows a Unix symbolic link
// without a word, and only the path the handle ends at tells: the link's
// target, somewhere else. When the system gives no final path, the
// attributes alone decide.
bool IsEntryOfFolder(HANDLE handle, const std::wstring& folder, const std::string& name)
{
    const std::wstring final = FinalPath(handle);
    if (final.empty() || folder.empty())
        return true;
    const size_t cut = final.rfind(L'\\');
    if (cut == std::wstring::npos)
        return false;
    const int length = MultiByteToWideChar(CP_ACP, 0, name.c_str(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length <= 0 ||
        MultiByteToWideChar(CP_ACP, 0, name.c_str(), static_cast<int>(name.size()), &wide[0], length) != length)
        return false;
    return SameName(folder, final.data(), cut) && SameName(wide, final.data() + cut + 1, final.size() - cut - 1);
}

// Removes the leftover at path (the entry name of the folder whose final
// path is folder) when it is a plain file with one link (*plain): looked
// at and removed through one handle that follows no link (a directory is
// opened too, to be told), so what is removed is what was looked at. The
// system's error when it cannot be looked at or removed.
DWORD RemoveLeftover(const std::string& path, const std::wstring& folder, const std::string& name, bool* plain)
{
    *plain = false;
    HANDLE file =
        CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    BY_HANDLE_FILE_INFORMATION info;
    DWORD code = ERROR_SUCCESS;
    if (GetFileInformationByHandle(file, &info) == 0) {
        // A failure the system gives no reason for is one all the same.
        code = GetLastError();
        if (code == ERROR_SUCCESS)
            code = ERROR_GEN_FAILURE;
    } else {
        *plain = (info.dwFileAttributes &
                  (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0 &&
                 info.nNumberOfLinks == 1 && IsEntryOfFolder(file, folder, name);
        FILE_DISPOSITION_INFO disposition = {};
        disposition.DeleteFile = TRUE;
        if (*plain && SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) == 0) {
            code = GetLastError();
            if (code == ERROR_SUCCESS)
                code = ERROR_GEN_FAILURE;
        }
    }
    CloseHandle(file);
    return code;
}

HANDLE AsHandle(intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

CFlowFile::CFlowFile() : m_handle(-1), m_device(0), m_inode(0)
{
}

std::string CFlowFile::ErrorText(int error)
{
    if (error != EILSEQ)
        return strerror(error);
    const unsigned codePage = GetACP();
    std::string text = "not a name in the program's code page (" + std::to_string(codePage);
    if (codePage == CP_UTF8)
        return text + ", UTF-8)";
    return text + "): a name outside it needs UTF-8 as the program's code page (a manifest)";
}

CFlowFile::TOpenResult CFlowFile::Open(const char* path, int* error)
{
    // The path is taken in the program's code page, as every narrow call
    // takes it: bytes that are no text of it are refused before they name
    // another file.
    if (!IsCodePageText(path)) {
        *error = EILSEQ;
        return OPEN_FAILED;
    }
    // Opened when something has the name, else created where nothing has
    // it (CREATE_NEW: one made meanwhile is opened at the next turn). Not
    // OPEN_ALWAYS: under Wine a Unix symbolic link to nothing would have
    // its target created, outside the folder; here nothing opens it and
    // nothing can be made in its place, and it is refused below. With
    // FILE_FLAG_OPEN_REPARSE_POINT a symbolic link or junction is opened
    // itself, not followed, and then refused; FILE_FLAG_BACKUP_SEMANTICS
    // is not given, so a directory is not opened at all. FILE_SHARE_DELETE
    // is not given either: while it is open, nobody deletes or renames it.
    const DWORD access = GENERIC_READ | GENERIC_WRITE;
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD code = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 4 && file == INVALID_HANDLE_VALUE; ++attempt) {
        file = CreateFileA(path, access, sharing, nullptr, OPEN_EXISTING, flags, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            break;
        code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND)
            break;
        file = CreateFileA(path, access, sharing, nullptr, CREATE_NEW, flags, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            code = GetLastError();
            if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
                break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        // A name that neither opens nor leaves room for a new file: a link
        // to nothing.
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
            return OPEN_NOT_REGULAR;
        if (code == ERROR_ACCESS_DENIED) {
            // A directory answers "access denied": say what it is.
            DWORD attributes = GetFileAttributesA(path);
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                return OPEN_NOT_REGULAR;
        }
        // A '?' is in no name: one in the path stands, as a rule, for a
        // letter the code page lacks, which a conversion to it replaced.
        *error = code == ERROR_INVALID_NAME && strchr(path, '?') != nullptr ? EILSEQ : ErrorNumber(code);
        return OPEN_FAILED;
    }
    // A regular file, and the folder's own entry: not a device, a
    // directory, a link, nor (under Wine) the target of a Unix symbolic
    // link, which shows as a plain file at the link's name.
    std::string folder;
    std::string name;
    SplitPath(path, &folder, &name);
    BY_HANDLE_FILE_INFORMATION info;
    bool regular = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) != 0 &&
                   (info.dwFileAttributes &
                    (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 &&
                   IsEntryOfFolder(file, FolderFinalPath(folder), name);
    if (!regular) {
        CloseHandle(file);
        return OPEN_NOT_REGULAR;
    }
    Close();
    m_handle = reinterpret_cast<intptr_t>(file);
    m_path = path;
    // Another name of the same file (a hard link, in this folder or outside
    // it): a write would change it there too. Held, for its owner to read
    // and replace.
    return info.nNumberOfLinks > 1 ? OPEN_LINKED : OPEN_OK;
}

bool CFlowFile::Replace(const void* data, size_t length, int* error)
{
    std::string temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD code = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 8 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = TemporaryName(m_path, static_cast<unsigned long>(GetCurrentProcessId()));
        // CREATE_NEW: created here or not at all; a link of that name is
        // not followed.
        file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            code = GetLastError();
            if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
                break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        *error = ErrorNumber(code);
        return false;
    }
    DWORD written = 0;
    bool whole = WriteFile(file, data, static_cast<DWORD>(length), &written, nullptr) != 0 && written == length;
    if (!whole)
        code = GetLastError();
    CloseHandle(file);
    if (!whole) {
        DeleteFileA(temporary.c_str());
        *error = code != ERROR_SUCCESS ? ErrorNumber(code) : EIO;
        return false;
    }
    // The file held now is let go: no name of a file open without shared
    // deletion can be replaced. MOVEFILE_REPLACE_EXISTING takes the path's
    // name away from the file it named (its other names keep it).
    std::string path = m_path;
    Close();
    m_BeforeRename.Run();
    bool moved = MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (!moved) {
        code = GetLastError();
        DeleteFileA(temporary.c_str());
    }
    // Whatever the rename did, the path is opened again: the new file, or
    // the one it failed to replace.
    int ignored = 0;
    TOpenResult opened = Open(path.c_str(), &ignored);
    m_path = path;
    if (!moved) {
        *error = ErrorNumber(code);
        return false;
    }
    if (opened != OPEN_OK && opened != OPEN_LINKED) {
        *error = opened == OPEN_FAILED ? ignored : EIO;
        return false;
    }
    return true;
}

bool CFlowFile::ProcessHasEnded(uint64_t process)
{
    // Windows' process ids are 32-bit; 0 is the idle process's, which made
    // no file.
    if (process == 0 || process > 0xFFFFFFFFu)
        return true;
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process));
    if (handle == nullptr)
        return GetLastError() == ERROR_INVALID_PARAMETER; // no such process (denied: it runs)
    // Held open by someone, an ended process keeps its id: signalled.
    const bool ended = WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
    CloseHandle(handle);
    return ended;
}

void CFlowFile::RemoveLeftovers(std::vector<std::string>* removed, std::vector<TKeptLeftover>* kept)
{
    std::string folder;
    std::string name;
    SplitPath(m_path, &folder, &name);
    WIN32_FIND_DATAA found;
    HANDLE listing = FindFirstFileA((m_path + ".*.new").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE)
        return;
    const std::wstring folderPath = FolderFinalPath(folder);
    do {
        if (!IsLeftover(name, found.cFileName, static_cast<unsigned long>(GetCurrentProcessId())) ||
            (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
            continue;
        const std::string leftover = folder + found.cFileName;
        // Only a plain file with no other name goes, the folder's own entry
        // (never a link, nor what it names).
        bool plain = false;
        DWORD code = RemoveLeftover(leftover, folderPath, found.cFileName, &plain);
        if (code == ERROR_SUCCESS && !plain)
            continue;
        if (code != ERROR_SUCCESS) {
            // One gone meanwhile was removed by someone else.
            if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
                kept->push_back({leftover, LEFTOVER_NOT_REMOVED, ErrorNumber(code)});
            continue;
        }
        // Said removed: whether its name is gone is looked at (a file that
        // another process holds open with shared deletion is only marked,
        // and keeps its name until closed).
        code = GetFileAttributesA(leftover.c_str()) == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            removed->push_back(leftover);
        else
            kept->push_back({leftover, LEFTOVER_STILL_NAMED, code == ERROR_SUCCESS ? 0 : ErrorNumber(code)});
    } while (FindNextFileA(listing, &found));
    FindClose(listing);
}

void CFlowFile::Close()
{
    if (m_handle != -1)
        CloseHandle(AsHandle(m_handle));
    m_handle = -1;
}

long CFlowFile::ReadAt(void* buffer, size_t length, uint64_t offset, int* error)
{
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(AsHandle(m_handle), buffer, static_cast<DWORD>(length), &got, &at)) {
        DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF)
            return 0;
        *error = ErrorNumber(code);
        return -1;
    }
    return static_cast<long>(got);
}

long CFlowFile::WriteAt(const void* data, size_t length, uint64_t offset, int* error)
{
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(AsHandle(m_handle), data, static_cast<DWORD>(length), &written, &at)) {
        *error = ErrorNumber(GetLastError());
        return -1;
    }
    return static_cast<long>(written);
}

int64_t CFlowFile::Size(int* error)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(AsHandle(m_handle), &size)) {
        *error = ErrorNumber(GetLastError());
        return -1;
    }
    return static_cast<int64_t>(size.QuadPart);
}

CFlowFile::TPlace CFlowFile::Look(int64_t* size)
{
    // The open file can be neither deleted nor renamed (no shared deletion):
    // a path that names nothing else is the open file, and its length is
    // taken from the handle (a folder's entry may lag behind it). It may
    // still get another name (a hard link), which its link count tells.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(m_path.c_str(), GetFileExInfoStandard, &data)) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return PLACE_EMPTY;
    } else if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return PLACE_TAKEN;
    int error = 0;
    *size = Size(&error);
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(AsHandle(m_handle), &info) && info.nNumberOfLinks > 1)
        return PLACE_LINKED;
    return PLACE_HELD;
}
