/*
 * Builds one flat list of instrument files from several folders and answers every lookup with a
 * position in that list. Rescan fills the list; Search returns ascending positions in it, which
 * Step and the two-argument ForProgram take as their Among. Positions are plain indexes, so those
 * obtained before a Rescan may name other entries afterwards.
 */
#include "instrument/catalogue.h"

#include <algorithm>
#include <set>

#include "platform/file_io.h"

namespace instrument {

namespace {

// Bytes outside A to Z pass through unchanged whatever the locale, so multi-byte UTF-8 characters
// stay intact.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string Folded(std::string_view s) {
  std::string f(s);
  std::transform(f.begin(), f.end(), f.begin(), Fold);
  return f;
}

std::vector<std::string> Words(std::string_view Query) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : Query) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(Folded(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(Folded(word));
  return words;
}

}  // namespace

std::string InstrumentName(std::string_view Path) {
  const std::size_t slash = Path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? Path : Path.substr(slash + 1);
  // The size test keeps a file called just ".hmv" from ending up with an empty name; "Piano.HMV"
  // becomes "Piano".
  if (name.size() > 4 && Folded(name.substr(name.size() - 4)) == ".hmv") name.remove_suffix(4);
  return std::string(name);
}

void TCatalogue::Rescan() {
  FEntries.clear();
  // Shared by all the folders, so a path met again in a later folder is dropped and the earlier
  // folder's Bundled flag stands.
  std::set<std::string> listed;
  for (const TCatalogueFolder& folder : FFolders) {
    if (folder.Path.empty()) continue;
    std::vector<TCatalogueEntry> found;
    for (std::string& path : platform::ListFiles(folder.Path, ".hmv", folder.Recursive)) {
      if (!listed.insert(path).second) continue;
      // Braced initialisers run left to right, so the name is taken from path before path is moved
      // from.
      found.push_back({InstrumentName(path), std::move(path), folder.Bundled});
    }
    // Sorts one folder's files only; sorting FEntries as a whole would mix the folders.
    std::sort(found.begin(), found.end(), [](const TCatalogueEntry& a, const TCatalogueEntry& b) {
      const std::string fa = Folded(a.Name), fb = Folded(b.Name);
      if (fa != fb) return fa < fb;
      if (a.Name != b.Name) return a.Name < b.Name;
      return a.Path < b.Path;
    });
    FEntries.insert(FEntries.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
}

std::optional<std::size_t> TCatalogue::IndexOfPath(std::string_view Path) const {
  for (std::size_t i = 0; i < FEntries.size(); ++i)
    if (FEntries[i].Path == Path) return i;
  return std::nullopt;
}

std::optional<std::size_t> TCatalogue::IndexOfName(std::string_view Name) const {
  const std::string want = Folded(Name);
  for (std::size_t i = 0; i < FEntries.size(); ++i)
    if (Folded(FEntries[i].Name) == want) return i;
  return std::nullopt;
}

std::vector<std::size_t> TCatalogue::Search(std::string_view Query) const {
  const std::vector<std::string> words = Words(Query);
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < FEntries.size(); ++i) {
    const std::string name = Folded(FEntries[i].Name);
    // Words match anywhere in the name and in any order; with no words all_of is true, so every
    // entry is kept.
    if (std::all_of(words.begin(), words.end(),
                    [&name](const std::string& w) { return name.find(w) != std::string::npos; }))
      found.push_back(i);
  }
  return found;
}

std::optional<std::size_t> TCatalogue::Step(const std::vector<std::size_t>& Among, std::optional<std::size_t> At,
                                            int Step) {
  if (Among.empty()) return std::nullopt;
  const long n = static_cast<long>(Among.size());
  long from;
  if (!At) {
    // One step forward from -1 lands on the first, one step back from n on the last.
    from = Step >= 0 ? -1 : n;
  } else if (const auto it = std::find(Among.begin(), Among.end(), *At); it != Among.end()) {
    from = it - Among.begin();
  } else {
    // Between two of them: the one after it counts as one step forward.
    const long after = std::upper_bound(Among.begin(), Among.end(), *At) - Among.begin();
    from = Step >= 0 ? after - 1 : after;
  }
  long to = (from + Step) % n;
  // The remainder takes the dividend's sign: from 0 with Step -1 and n 3, to is -1 and becomes 2.
  if (to < 0) to += n;
  return Among[static_cast<std::size_t>(to)];
}

std::optional<std::size_t> TCatalogue::ForProgram(const std::vector<std::size_t>& Among, int Program) {
  // The negative test comes first, since the cast would turn -1 into a huge index.
  if (Program < 0 || static_cast<std::size_t>(Program) >= Among.size()) return std::nullopt;
  return Among[static_cast<std::size_t>(Program)];
}

std::optional<std::size_t> TCatalogue::ForProgram(int Program) const {
  if (Program < 0 || static_cast<std::size_t>(Program) >= FEntries.size()) return std::nullopt;
  return static_cast<std::size_t>(Program);
}

std::vector<TCatalogueFolder> BrowseFolders(const std::string& Bundled, const std::string& Own) {
  std::vector<TCatalogueFolder> folders;
  if (!Bundled.empty()) folders.push_back({Bundled, false, true});
  folders.push_back({Own, true, false});
  return folders;
}

}  // namespace instrument
