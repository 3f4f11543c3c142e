#pragma once
// What both harnesses share: the input written to a file (the readers take
// file names), the program's messages captured, and a check that stops the
// run so libFuzzer keeps the input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>


namespace fuzzinput {

// A private folder, memory-backed when there is one: every run writes a file.
class InputFile {
 public:
  explicit InputFile(const char* ext) {
    std::vector<std::filesystem::path> bases;
    if (const char* env = std::getenv("TMPDIR"); env && *env) bases.emplace_back(env);
    bases.emplace_back("/dev/shm");
    bases.emplace_back("/tmp");
    for (const auto& base : bases) {
      std::string tmpl = (base / "harmoven-fuzz-XXXXXX").string();
      if (mkdtemp(tmpl.data())) {
        dir_ = tmpl;
        path_ = (dir_ / (std::string("input") + ext)).string();
        return;
      }
    }
    std::fprintf(stderr, "no temporary folder for the fuzz input\n");
    std::abort();
  }
  ~InputFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The one place the harnesses create their input; the same name every run.
  const std::string& Write(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
      std::perror(path_.c_str());
      std::abort();
    }
    return path_;
  }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

// A broken promise of the reader: say which, and abort so libFuzzer keeps the input.
#define FUZZ_REQUIRE(cond)                                                  \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

}  // namespace fuzzinput
