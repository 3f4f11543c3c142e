#include "platform/file_stream.h"

#include <cerrno>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

#if defined(_WIN32)
int LastSystemError() { return static_cast<int>(GetLastError()); }
const std::error_category& Category() { return std::system_category(); }

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}
#else
int LastSystemError() { return errno; }
const std::error_category& Category() { return std::generic_category(); }
#endif

}  // namespace

std::unique_ptr<TFileStream> TFileStream::Create(const std::string& fileName) {
#if defined(_WIN32)
  HANDLE h = CreateFileW(Widen(fileName).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw std::system_error(LastSystemError(), Category(), "Cannot create file \"" + fileName + "\"");
  return std::unique_ptr<TFileStream>(new TFileStream(fileName, reinterpret_cast<intptr_t>(h)));
#else
  int fd;
  do {
    fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw std::system_error(LastSystemError(), Category(), "Cannot create file \"" + fileName + "\"");
  return std::unique_ptr<TFileStream>(new TFileStream(fileName, fd));
#endif
}

TFileStream::~TFileStream() {
  try {
    Close();
  } catch (const std::system_error&) {
  }
}

std::size_t TFileStream::Write(const void* data, std::size_t size) noexcept {
  if (FHandle < 0) return 0;
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
#if defined(_WIN32)
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(size - done > 0x40000000 ? 0x40000000 : size - done);
    if (!WriteFile(reinterpret_cast<HANDLE>(FHandle), p + done, want, &n, nullptr) || n == 0) {
      FLastError = LastSystemError();
      break;
    }
#else
    const ssize_t n = ::write(static_cast<int>(FHandle), p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      FLastError = n < 0 ? LastSystemError() : ENOSPC;
      break;
    }
#endif
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void TFileStream::WriteAll(const void* data, std::size_t size) {
  if (Write(data, size) != size) Fail("Cannot write file");
}

void TFileStream::Seek(uint64_t position) {
#if defined(_WIN32)
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(position);
  if (FHandle < 0 || !SetFilePointerEx(reinterpret_cast<HANDLE>(FHandle), to, nullptr, FILE_BEGIN)) {
    FLastError = LastSystemError();
    Fail("Cannot write file");
  }
#else
  if (FHandle < 0 || ::lseek(static_cast<int>(FHandle), static_cast<off_t>(position), SEEK_SET) < 0) {
    FLastError = FHandle < 0 ? EBADF : LastSystemError();
    Fail("Cannot write file");
  }
#endif
}

void TFileStream::Close() {
  if (FHandle < 0) return;
  const intptr_t h = std::exchange(FHandle, -1);
#if defined(_WIN32)
  if (!CloseHandle(reinterpret_cast<HANDLE>(h))) {
    FLastError = LastSystemError();
    Fail("Cannot write file");
  }
#else
  if (::close(static_cast<int>(h)) != 0 && errno != EINTR) {
    FLastError = LastSystemError();
    Fail("Cannot write file");
  }
#endif
}

void TFileStream::Fail(const char* what) const {
  throw std::system_error(FLastError ? FLastError : EIO, Category(), std::string(what) + " \"" + FName + "\"");
}

}  // namespace platform
