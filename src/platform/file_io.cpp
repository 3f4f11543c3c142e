/*
 * Puts the file calls of Windows and POSIX behind the same results and builds the replacing save
 * on top of them. The calls on open files report failure through errno, which LastError turns into
 * an error code, so it has to be read before another call changes it. WriteFileAtomically resolves
 * links, refuses a read-only target, fills a temporary file, syncs and closes it, and renames it
 * over the target, in that order. ListFiles stands apart and uses std::filesystem with error
 * codes, so an unreadable entry or folder raises no exception.
 */
#include "platform/file_io.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

#if defined(_WIN32)
// The first call measures, the second fills. An empty result stands for an empty name or for bytes
// that are not UTF-8, and OpenFile treats both as no such file. The 7 bytes of Łukasz become 6
// wide characters.
std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                    nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}
#endif

// An errno of 0 becomes EIO, because an error code of 0 would read as success.
std::error_code LastError() { return {errno ? errno : EIO, std::generic_category()}; }

// The file that a save really replaces: through a symbolic link, or a chain
// of them, to the target, so that the links survive the rename. A link whose
// target is not there yet names the file to create. A loop of links is left
// to the open, which refuses it.
std::string ResolvedTarget(const std::string& fileName) {
#if defined(_WIN32)
  return fileName;
#else
  std::string name = fileName;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(name.c_str(), target, sizeof target - 1);
    if (n <= 0) return name;
    target[n] = '\0';
    // With name /home/cfg and target data/cfg, slash is 5 and the next hop looks at
    // /home/data/cfg.
    const std::size_t slash = name.find_last_of('/');
    // A relative target counts from the link's own folder.
    name = target[0] == '/' || slash == std::string::npos ? std::string(target) : name.substr(0, slash + 1) + target;
  }
  return fileName;
#endif
}

// A name beside the target that no other save uses at the same moment (it
// is created exclusively, and another name is tried when it exists).
std::string TemporaryName(const std::string& target, unsigned attempt) {
  const unsigned random = std::random_device{}();
  const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
#if defined(_WIN32)
  const unsigned long long pid = GetCurrentProcessId();
#else
  const unsigned long long pid = static_cast<unsigned long long>(::getpid());
#endif
  // The name stays in the target's folder because a rename cannot cross file systems.
  return target + ".tmp-" + std::to_string(pid) + "-" + std::to_string(random + attempt) + "-" +
         std::to_string(now % 100000u);
}

bool RemoveFile(const std::string& fileName) {
#if defined(_WIN32)
  return _wremove(Widen(fileName).c_str()) == 0;
#else
  return ::unlink(fileName.c_str()) == 0;
#endif
}

}  // namespace

std::FILE* OpenFile(const std::string& fileName, const char* mode) {
#if defined(_WIN32)
  const std::wstring name = Widen(fileName);
  if (name.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  const std::wstring wmode = Widen(mode);
  return _wfopen(name.c_str(), wmode.c_str());
#else
  std::FILE* f;
  do {
    // Cleared before each try so that a failed open leaves this call's reason, not an older one.
    errno = 0;
    f = std::fopen(fileName.c_str(), mode);
  } while (!f && errno == EINTR);
  if (f) ::fcntl(fileno(f), F_SETFD, FD_CLOEXEC);
  return f;
#endif
}

bool SeekFile(std::FILE* f, int64_t offset, int whence) {
#if defined(_WIN32)
  return _fseeki64(f, offset, whence) == 0;
#else
  return ::fseeko(f, static_cast<off_t>(offset), whence) == 0;
#endif
}

int64_t TellFile(std::FILE* f) {
#if defined(_WIN32)
  return _ftelli64(f);
#else
  return static_cast<int64_t>(::ftello(f));
#endif
}

// Asks about the descriptor, so bytes still waiting in the stream's buffer are not counted until a
// flush.
int64_t FileSize(std::FILE* f) {
#if defined(_WIN32)
  struct _stat64 st;
  if (_fstat64(_fileno(f), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
#else
  struct stat st;
  if (::fstat(fileno(f), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
#endif
}

bool TruncateFile(std::FILE* f, uint64_t size) {
  // Buffered bytes go out first; written after the cut, they could lengthen the file again.
  if (std::fflush(f) != 0) return false;
#if defined(_WIN32)
  return _chsize_s(_fileno(f), static_cast<__int64>(size)) == 0;
#else
  int r;
  do {
    r = ::ftruncate(fileno(f), static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  return r == 0;
#endif
}

bool SyncFile(std::FILE* f) {
  if (std::fflush(f) != 0) return false;
#if defined(_WIN32)
  return _commit(_fileno(f)) == 0;
#else
  int r;
  do {
    r = ::fsync(fileno(f));
  } while (r != 0 && errno == EINTR);
  // Pipes and terminals have nothing to put on a disk.
  return r == 0 || errno == EINVAL || errno == EROFS;
#endif
}

bool IsReadOnlyFile(const std::string& fileName) {
#if defined(_WIN32)
  const DWORD attributes = GetFileAttributesW(Widen(fileName).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0;
#else
  struct stat st;
  // A missing file is not read-only, which lets WriteFileAtomically create it.
  if (::stat(fileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // The owner's bit counts even for the superuser, whom access() never refuses.
  return (st.st_mode & S_IWUSR) == 0 || ::access(fileName.c_str(), W_OK) != 0;
#endif
}

std::error_code WriteFileAtomically(const std::string& fileName, const void* data, std::size_t size) {
  const std::string target = ResolvedTarget(fileName);
  if (IsReadOnlyFile(target)) return std::make_error_code(std::errc::permission_denied);

  std::FILE* f = nullptr;
  std::string temporary;
  for (unsigned attempt = 0; attempt < 100 && !f; ++attempt) {
    temporary = TemporaryName(target, attempt);
    f = OpenFile(temporary, "wbx");
    // Only a name already taken is worth another try; a missing folder or a refusal ends the save
    // at once.
    if (!f && errno != EEXIST) return LastError();
  }
  if (!f) return LastError();

  std::error_code error;
#if !defined(_WIN32)
  // The new file takes the old one's permissions, as an edit in place would.
  struct stat st;
  // The mask drops the file type and keeps the mode bits: 0100644 becomes 0644. Where no target
  // existed, the new file keeps the mode it was opened with.
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fileno(f), st.st_mode & 07777);
#endif
  if (size > 0 && std::fwrite(data, 1, size, f) != size) error = LastError();
  if (!error && !SyncFile(f)) error = LastError();
  // Closed even after an error, so that no descriptor is leaked, and before the rename, so that a
  // late write error still stops the replacement. The first error is the one returned.
  if (std::fclose(f) != 0 && !error) error = LastError();
  if (!error) {
#if defined(_WIN32)
    if (!MoveFileExW(Widen(temporary).c_str(), Widen(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
#else
    if (std::rename(temporary.c_str(), target.c_str()) != 0) error = LastError();
#endif
  }
  if (error) {
    RemoveFile(temporary);
    return error;
  }
#if !defined(_WIN32)
  // The rename itself is put on the disk with the folder.
  const std::size_t slash = target.find_last_of('/');
  // song.hmv gives the current folder, /song.hmv gives / and /a/song.hmv gives /a.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
#endif
  return {};
}

std::vector<std::string> ListFiles(const std::string& Folder, const std::string& Extension, bool Recursive) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  auto wanted = [&Extension](const std::string& name) {
    // The name must be longer than the extension, so a file called just .hmv is left out.
    if (name.size() <= Extension.size()) return false;
    for (std::size_t i = 0; i < Extension.size(); ++i) {
      // Counts from the end: in Song.HMV, with .hmv, i = 1 picks index 5, an H, and 72 + 32 equals
      // 104, the h.
      const unsigned char a = static_cast<unsigned char>(name[name.size() - Extension.size() + i]);
      const unsigned char b = static_cast<unsigned char>(Extension[i]);
      if ((a >= 'A' && a <= 'Z' ? a + 32 : a) != (b >= 'A' && b <= 'Z' ? b + 32 : b)) return false;
    }
    return true;
  };
  std::error_code error;
  // Through u8string the bytes are taken as UTF-8, not as the system's narrow encoding.
  const fs::path root(std::u8string(Folder.begin(), Folder.end()));
  auto take = [&](const fs::directory_entry& entry) {
    // An error code of its own: an entry that cannot be examined is skipped without ending the
    // loop.
    std::error_code e;
    if (!entry.is_regular_file(e) || e) return;
    const std::u8string name = entry.path().filename().u8string();
    if (wanted(std::string(name.begin(), name.end()))) {
      const std::u8string path = entry.path().u8string();
      files.emplace_back(path.begin(), path.end());
    }
  };
  if (Recursive) {
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    // increment reports through error where ++ would throw; after an error the files found so far
    // are still returned.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) take(*it);
  } else {
    fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) take(*it);
  }
  return files;
}

}  // namespace platform
