#pragma once
// The one way this program opens files, and the atomic replacement of a
// file's contents. Names are UTF-8 everywhere: on Windows they are widened for
// _wfopen, so folders with letters outside the ANSI code page ("Łukasz", CJK)
// open as they do elsewhere. Offsets are 64-bit on every system.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

// fopen with a UTF-8 name; the mode as fopen's ("rb", "wb", "wbx"). nullptr
// on failure, with errno set to the system's reason.
std::FILE* OpenFile(const std::string& fileName, const char* mode);

// fseek/ftell with 64-bit offsets. Seek returns false on failure (errno set);
// Tell returns -1.
bool SeekFile(std::FILE* f, int64_t offset, int whence);
int64_t TellFile(std::FILE* f);

// Size of the open file, or -1 (errno set); the position does not move.
int64_t FileSize(std::FILE* f);

// Cuts the open file to size bytes. False on failure (errno set).
bool TruncateFile(std::FILE* f, uint64_t size);

// Flushes the stream's buffer and asks the system to put the file's data on
// the disk. False on failure (errno set).
bool SyncFile(std::FILE* f);

// True when a file of that name exists and is marked read-only: no write
// permission for its owner (or the read-only attribute on Windows), or the
// system refuses this process writing to it. A folder is not a read-only file.
bool IsReadOnlyFile(const std::string& fileName);

// Replaces the file's contents with data, or leaves the file exactly as it
// was: the data goes to a temporary file beside it, which is flushed to the
// disk and then renamed over the target, so a full disk, a killed process
// or a power cut never leaves a half-written file. An existing target keeps
// its permissions; a read-only one is refused (permission denied). On
// failure no temporary file remains. Returns the system's reason, empty on
// success.
std::error_code WriteFileAtomically(const std::string& fileName, const void* data, std::size_t size);

// The regular files in Folder (UTF-8) whose names end in Extension (".hmv",
// compared without regard to ASCII case), as full paths; with Recursive, the
// sub-folders' too. A folder that cannot be read lists nothing of its own;
// what cannot be read below it is left out. No order is promised.
std::vector<std::string> ListFiles(const std::string& Folder, const std::string& Extension, bool Recursive);

}  // namespace platform
