#pragma once
// A folder of the test process's own in the system's temporary folder,
// removed with all it holds when the process ends: tests running side by
// side (other cases of the same binary, other checkouts' suites on the same
// machine) never write the same file.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testtemp {

inline const std::filesystem::path& OwnFolder() {
  struct TFolder {
    std::filesystem::path Path;
    TFolder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "harmoven-test-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
      Path = pattern;
    }
    ~TFolder() {
      std::error_code ignored;
      std::filesystem::remove_all(Path, ignored);
    }
  };
  static const TFolder folder;
  return folder.Path;
}

}  // namespace testtemp
