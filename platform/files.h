// The export's file as the system knows it: its identity, and undoing a failed write.
#pragma once
#include <cstdint>
#include <cstdio>

// A file an export writes, as the system knows it, so that a failed export can
// undo only what it wrote. regular: a file on disk (not a device, pipe or console).
struct file_identity {
    std::uint64_t volume;
    std::uint64_t file;
    bool regular;
};
// The identity of the file open as f. False when the system cannot tell.
bool identify_open_file(std::FILE* f, file_identity& out);
// Undoes a failed export of the file written through path: empties that file (the
// export emptied it on opening), then removes path when path itself names it, not
// a link to it. Leaves anything else alone: a device, or a path that now names
// another file.
void undo_export(const char* path, const file_identity& written);
// A write past the process's file-size limit fails with its error instead of
// ending the program.
void file_size_limit_fails_writes();
