#pragma once
// A file opened for writing, through the operating system's own calls: no
// buffering and no allocation after Create, so that a write from the sound
// notification thread costs one system call.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace platform {

class TFileStream {
 public:
  // Creates the file, or empties it if it exists. Throws std::system_error
  // with the system's reason ("Cannot create file "NAME": ...").
  static std::unique_ptr<TFileStream> Create(const std::string& fileName);
  ~TFileStream();  // closes, ignoring errors
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  // Writes at the current position; returns the bytes written (fewer, down to
  // 0, when the disk is full or the write fails). Never throws.
  std::size_t Write(const void* data, std::size_t size) noexcept;
  // Writes everything or throws std::system_error ("Cannot write file ...").
  void WriteAll(const void* data, std::size_t size);
  // Moves the position; throws std::system_error.
  void Seek(uint64_t position);
  // Closes; throws std::system_error if the system reports a failure (data
  // that never reached the disk). Later calls do nothing.
  void Close();

  const std::string& FileName() const { return FName; }

 private:
  TFileStream(std::string name, intptr_t handle) : FName(std::move(name)), FHandle(handle) {}
  [[noreturn]] void Fail(const char* what) const;
  std::string FName;
  intptr_t FHandle;
  int FLastError = 0;
};

}  // namespace platform
