/*
 * Keeps an append position, FEnd, beside an unbuffered stream, so that a failed or partial write
 * still leaves a known end. Write moves FEnd on by what reached the file, WriteAt returns to it,
 * and Truncate resets it. Failures are recorded in FLastError, which later successes do not clear,
 * and the throwing methods turn it into an exception through Fail.
 */
#include "platform/file_stream.h"

#include <cerrno>
#include <utility>

#include "platform/file_io.h"

namespace platform {

TFileStream::TFileStream(std::string name, std::FILE* file) : FName(std::move(name)), FFile(file) {
  // setvbuf must come before any other operation on the stream, so it precedes the seek.
  std::setvbuf(FFile, nullptr, _IONBF, 0);
  // Moving by zero bytes changes nothing but fails on a pipe, which makes it a test for
  // seekability.
  FSeekable = SeekFile(FFile, 0, SEEK_CUR);
}

std::unique_ptr<TFileStream> TFileStream::Create(const std::string& fileName) {
  // A file marked read-only stays as it is, even for a user the system
  // would let write it.
  if (IsReadOnlyFile(fileName))
    throw std::system_error(std::make_error_code(std::errc::permission_denied),
                            "Cannot create file \"" + fileName + "\"");
  std::FILE* f = OpenFile(fileName, "wb");
  if (!f)
    throw std::system_error(errno ? errno : EIO, std::generic_category(), "Cannot create file \"" + fileName + "\"");
  return std::unique_ptr<TFileStream>(new TFileStream(fileName, f));
}

TFileStream::~TFileStream() {
  if (FFile) std::fclose(FFile);
}

void TFileStream::Remember() noexcept { FLastError = std::error_code(errno ? errno : EIO, std::generic_category()); }

std::size_t TFileStream::Write(const void* data, std::size_t size) noexcept {
  if (!FFile || size == 0) return 0;
  errno = 0;
  const std::size_t n = std::fwrite(data, 1, size, FFile);
  if (n == size) {
    FEnd += n;
    return n;
  }
  Remember();
  std::clearerr(FFile);
  // After a failed write the stream's count may not say how much reached
  // the file; the file's size does.
  std::size_t done = n;
  if (FSeekable) {
    const int64_t have = FileSize(FFile);
    // With FEnd at 1000, a write of 500 that leaves the file at 1200 bytes counts as 200 done, and
    // FEnd becomes 1200.
    if (have >= 0) done = have > static_cast<int64_t>(FEnd) ? static_cast<std::size_t>(have - static_cast<int64_t>(FEnd)) : 0;
    if (done > size) done = size;
  }
  FEnd += done;
  return done;
}

void TFileStream::WriteAll(const void* data, std::size_t size) {
  if (Write(data, size) != size) Fail("Cannot write file");
}

void TFileStream::WriteAt(uint64_t offset, const void* data, std::size_t size) {
  errno = 0;
  if (!FFile || !SeekFile(FFile, static_cast<int64_t>(offset), SEEK_SET)) {
    Remember();
    Fail("Cannot write file");
  }
  const bool written = std::fwrite(data, 1, size, FFile) == size;
  if (!written) {
    Remember();
    std::clearerr(FFile);
  }
  // Tried even after a failed write, so that the next Write still appends at FEnd. The write's own
  // error is kept in preference to one from this seek.
  const bool back = SeekFile(FFile, static_cast<int64_t>(FEnd), SEEK_SET);
  if (written && !back) Remember();
  if (!written || !back) Fail("Cannot write file");
}

void TFileStream::Truncate(uint64_t size) {
  errno = 0;
  if (!FFile || !TruncateFile(FFile, size) || !SeekFile(FFile, static_cast<int64_t>(size), SEEK_SET)) {
    Remember();
    Fail("Cannot write file");
  }
  FEnd = size;
}

void TFileStream::Sync() {
  errno = 0;
  if (!FFile || !SyncFile(FFile)) {
    Remember();
    Fail("Cannot write file");
  }
}

void TFileStream::Close() {
  if (!FFile) return;
  // FFile is cleared first: if Fail throws below, the destructor must not close the same stream
  // again.
  std::FILE* f = std::exchange(FFile, nullptr);
  errno = 0;
  if (std::fclose(f) != 0) {
    Remember();
    Fail("Cannot write file");
  }
}

void TFileStream::Fail(const char* what) const {
  // Write on a closed stream records no error, so EIO is used when nothing was recorded before.
  const std::error_code code = FLastError ? FLastError : std::error_code(EIO, std::generic_category());
  throw std::system_error(code, std::string(what) + " \"" + FName + "\"");
}

}  // namespace platform
