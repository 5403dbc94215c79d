// Windows files: the export's file as the system knows it.
#include "files.h"

#include <windows.h>

#include <io.h>

#include <cstring>

static bool identify_handle(HANDLE h, file_identity& out)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return false;
    out.volume = info.dwVolumeSerialNumber;
    out.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    out.regular = GetFileType(h) == FILE_TYPE_DISK && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    return true;
}

static bool same_file(const file_identity& a, const file_identity& b)
{
    return a.regular && b.regular && a.volume == b.volume && a.file == b.file;
}

bool identify_open_file(std::FILE* f, file_identity& out)
{
    return identify_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))), out);
}

// Whether path names the file open as h itself, not a link to it: the file's final
// name is the path's own full name. Wine shows a POSIX link as the very file it
// leads to, reparse point or not; only the final name tells them apart there. A
// name the comparison cannot match (a short 8.3 name, a network share) is kept.
static bool names_itself(HANDLE h, const char* path)
{
    char final_name[MAX_PATH + 8], full[MAX_PATH];
    DWORD n = GetFinalPathNameByHandleA(h, final_name, sizeof final_name, FILE_NAME_NORMALIZED);
    DWORD m = GetFullPathNameA(path, sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof final_name || m == 0 || m >= sizeof full) return false;
    const char* name = std::strncmp(final_name, "\\\\?\\", 4) == 0 ? final_name + 4 : final_name;
    return lstrcmpiA(name, full) == 0;
}

// Emptied first, through whatever path leads to it (a link included), so that no
// name of it keeps a cut picture; then path is removed when it is no link itself.
void undo_export(const char* path, const file_identity& written)
{
    if (!written.regular) return;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    file_identity found;
    HANDLE target = CreateFileA(path, GENERIC_WRITE, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target != INVALID_HANDLE_VALUE) {
        if (identify_handle(target, found) && same_file(found, written)) SetEndOfFile(target);  // at offset 0
        CloseHandle(target);
    }
    HANDLE name = CreateFileA(path, FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (name == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION info;
    bool is_link = GetFileInformationByHandle(name, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    bool ours = identify_handle(name, found) && same_file(found, written) && !is_link && names_itself(name, path);
    CloseHandle(name);
    if (ours) DeleteFileA(path);
}

// Windows has no file-size limit that raises a signal.
void file_size_limit_fails_writes() {}
