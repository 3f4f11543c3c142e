#pragma once
// The player's side of the plugin's instrument list, for the tests: a home
// folder of the test's own (the documents' HarmovenSynth folder the plugin
// and its editor list after the bundled instruments), and the files of a
// folder in the order a list shows them, found here without the catalogue.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace lv2host {

// A home folder of the test's own, as the player's: the plugin lists its
// documents' HarmovenSynth folder after the bundled instruments. Put back
// as it was at the end.
class TPlayerHome {
 public:
  TPlayerHome() {
    static int count = 0;
    Root = std::filesystem::path(testing::TempDir()) /
           ("hmv-home-" + std::to_string(getpid()) + "-" + std::to_string(++count));
    std::filesystem::create_directories(Root);
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
      if (const char* v = std::getenv(name)) FKept.emplace_back(name, v);
    setenv("HOME", Root.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  ~TPlayerHome() {
    unsetenv("HOME");
    for (const auto& [name, value] : FKept) setenv(name.c_str(), value.c_str(), 1);
    std::filesystem::remove_all(Root);
  }
  std::filesystem::path Own() const { return Root / "Documents" / "HarmovenSynth"; }
  void Write(const std::filesystem::path& Path, const std::vector<unsigned char>& Bytes) const {
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()),
                                                static_cast<std::streamsize>(Bytes.size()));
  }
  std::filesystem::path Root;

 private:
  std::vector<std::pair<std::string, std::string>> FKept;
};

inline std::string Lower(std::string S) {
  for (char& c : S) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return S;
}

// The files of a folder by name without regard to case (and its
// sub-folders' with Deep): the order a player's list shows them in.
inline std::vector<std::filesystem::path> ByName(const std::filesystem::path& Folder, bool Deep) {
  std::vector<std::filesystem::path> found;
  auto take = [&](const std::filesystem::directory_entry& e) {
    if (e.is_regular_file() && Lower(e.path().extension().string()) == ".hmv")
      found.push_back(std::filesystem::canonical(e.path()));
  };
  if (Deep)
    for (const auto& e : std::filesystem::recursive_directory_iterator(Folder)) take(e);
  else
    for (const auto& e : std::filesystem::directory_iterator(Folder)) take(e);
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return Lower(a.stem().string()) < Lower(b.stem().string());
  });
  return found;
}

}  // namespace lv2host
