#pragma once
// What a call that can fail gives back: success, or why not, in words a
// player can read (the system's or the library's reason included), so the
// window that made the call can say it beside its own message.
#include <string>
#include <system_error>
#include <utility>

namespace platform {

class TStatus {
 public:
  TStatus() = default;  // success
  static TStatus Failure(std::string Reason, std::error_code Code = {}) {
    TStatus s;
    s.FOk = false;
    s.FReason = std::move(Reason);
    s.FCode = Code;
    return s;
  }
  bool Ok() const { return FOk; }
  explicit operator bool() const { return FOk; }
  // Empty on success.
  const std::string& Reason() const { return FReason; }
  // The system's error behind it, when there is one.
  std::error_code Code() const { return FCode; }

 private:
  bool FOk = true;
  std::string FReason;
  std::error_code FCode;
};

}  // namespace platform
