#pragma once
// A file opened for writing through platform::OpenFile, unbuffered: every
// write reaches the system at once, so the bytes counted as written are the
// bytes the file holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

namespace platform {

class TFileStream {
 public:
  // Creates the file, or empties it if it exists. Throws std::system_error
  // with the system's reason ("Cannot create file "NAME": ...").
  static std::unique_ptr<TFileStream> Create(const std::string& fileName);
  ~TFileStream();  // closes, ignoring errors
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  // Writes at the end of what was written; returns the bytes that reached the
  // file (fewer, down to 0, when the disk is full or the write fails; then
  // LastError() says why). Never throws.
  std::size_t Write(const void* data, std::size_t size) noexcept;
  // Writes everything or throws std::system_error ("Cannot write file ...").
  void WriteAll(const void* data, std::size_t size);
  // Overwrites bytes at an offset, then goes back to the end. Throws
  // std::system_error. Only for a file that is Seekable().
  void WriteAt(uint64_t offset, const void* data, std::size_t size);
  // Cuts the file to size bytes and writes on from there; throws.
  void Truncate(uint64_t size);
  // Puts what was written on the disk; throws.
  void Sync();
  // Closes; throws std::system_error if the system reports a failure (data
  // that never reached the disk). Later calls do nothing.
  void Close();

  // False for a pipe or a terminal: nothing written can be rewritten.
  bool Seekable() const { return FSeekable; }
  std::error_code LastError() const { return FLastError; }
  const std::string& FileName() const { return FName; }
  // Throws std::system_error with LastError() and the file's name.
  [[noreturn]] void Fail(const char* what) const;

 private:
  TFileStream(std::string name, std::FILE* file);
  void Remember() noexcept;
  std::string FName;
  std::FILE* FFile;
  bool FSeekable = false;
  uint64_t FEnd = 0;  // bytes written, where the next write goes
  std::error_code FLastError;
};

}  // namespace platform
