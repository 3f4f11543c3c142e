/*
 * Works out the player's folders and the bundled instruments' folder from environment variables,
 * one freedesktop file and the disk. The functions build on each other: HarmovenSynthPath on
 * DocumentsPath, that on HomePath, and BundledInstrumentsPath falls back on HomePath when
 * $XDG_DATA_HOME is not set. Nothing is kept between calls, so a changed environment or file
 * counts from the next one.
 */
#include "platform/user_folders.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/file_io.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

std::string Environment(const char* Name) {
  const char* value = std::getenv(Name);
  return value ? std::string(value) : std::string();
}

// By way of char8_t, so that the bytes are taken as UTF-8 and not in the locale's encoding.
fs::path PathOf(const std::string& Utf8) { return fs::path(std::u8string(Utf8.begin(), Utf8.end())); }

std::string TextOf(const fs::path& Path) {
  const std::u8string s = Path.u8string();
  return std::string(s.begin(), s.end());
}

// "a//b/./c/" as "a/b/c"; the root stays "/".
std::string Cleaned(const std::string& Path) {
  // Works on the text alone; links are not followed. A trailing slash survives lexically_normal,
  // so the loop takes it off.
  std::string clean = TextOf(PathOf(Path).lexically_normal());
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

// With the error_code form a folder that cannot be read counts as not there instead of throwing.
bool Exists(const fs::path& Path) {
  std::error_code error;
  return fs::exists(Path, error);
}

bool IsFolder(const fs::path& Path) {
  std::error_code error;
  return fs::is_directory(Path, error);
}

}  // namespace

std::string HomePath() {
  const std::string home = Environment("HOME");
  return home.empty() ? std::string("/") : Cleaned(home);
}

std::string DocumentsPath() {
  const std::string home = HomePath();
  std::string config = Environment("XDG_CONFIG_HOME");
  if (config.empty()) config = home + "/.config";
  std::string text;
  if (std::FILE* file = OpenFile(config + "/user-dirs.dirs", "rb")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < (1u << 20);)
      text.append(buffer, n);
    std::fclose(file);
  }
  std::string found;
  bool any = false;
  std::stringstream lines(text);
  // Lines as XDG_DOCUMENTS_DIR="$HOME/Documents"; the last one counts.
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("XDG_", 0) != 0) continue;
    // For XDG_DOCUMENTS_DIR="$HOME/Docs" equals is 13, the name is the 9 characters from 4 and the
    // value starts at 18. Below 4, as in XDG_DIR=, equals - 4 would wrap round.
    const std::size_t equals = line.rfind("_DIR=");
    if (equals == std::string::npos || equals < 4) continue;
    if (std::string_view(line).substr(4, equals - 4) != "DOCUMENTS") continue;
    std::string value = line.substr(equals + 5);
    if (value.size() > 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    if (value.size() > 1 && value.back() == '/') value.pop_back();
    found = std::move(value);
    any = true;
  }
  if (any) return found;
  return home + "/Documents";
}

std::string HarmovenSynthPath() { return DocumentsPath() + "/HarmovenSynth"; }

std::string BundledInstrumentsPath(const std::string& From) {
  if (!From.empty()) {
    std::error_code error;
    fs::path dir = fs::canonical(PathOf(From), error);
    if (error) dir = PathOf(Cleaned(From));
    // An executable's folder is bin/ or the build tree's src/<module>/; the
    // plugin's bundle is lib/lv2/<bundle>/ or the build tree's lv2/<bundle>/.
    for (int up = 0; up < 4 && dir.has_parent_path() && dir.parent_path() != dir; ++up) {
      // Goes up before looking, so From itself is not searched: /usr/bin/app gives /usr/bin, then
      // /usr and its share folder.
      dir = dir.parent_path();
      const fs::path there = dir / "share/harmoven-synth/instruments";
      if (Exists(there)) return TextOf(there);
    }
  }
  std::string dataHome = Environment("XDG_DATA_HOME");
  if (dataHome.empty()) dataHome = HomePath() + "/.local/share";
  std::string dataDirs = Environment("XDG_DATA_DIRS");
  if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
  std::vector<std::string> dirs = {dataHome};
  std::stringstream list(dataDirs);
  // Relative entries are skipped, and the order is kept: the player's own data folder is tried
  // first.
  for (std::string dir; std::getline(list, dir, ':');)
    if (!dir.empty() && dir.front() == '/') dirs.push_back(Cleaned(dir));
  for (const std::string& dir : dirs) {
    const fs::path there = PathOf(dir + "/harmoven-synth/instruments");
    if (IsFolder(there)) return TextOf(there);
  }
  return {};
}

}  // namespace platform
