#pragma once
// The instruments a player chooses from: the .hmv files of the folders the
// caller names (the bundled instruments' folder, the player's own folder with
// its sub-folders) in one list. Plain C++, no Qt and no engine: the program's
// browser, the plugin's editor and a remote control all choose from it, each
// applying the chosen file its own way.
//
// Order: the folders as given, each one's files by name (ASCII case folded,
// then as bytes, then by path), so the list reads the same on every run and
// entry N is the same instrument for MIDI program N until the folders change.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace instrument {

struct TCatalogueFolder {
  std::string Path;        // UTF-8
  bool Recursive = false;  // its sub-folders' instruments too
  bool Bundled = false;    // comes with the program
};

struct TCatalogueEntry {
  std::string Name;  // the file's name without ".hmv"
  std::string Path;  // the file, UTF-8
  bool Bundled = false;
};

class TCatalogue {
 public:
  TCatalogue() = default;
  explicit TCatalogue(std::vector<TCatalogueFolder> Folders) : FFolders(std::move(Folders)) { Rescan(); }

  // Reads the folders again (a player saves a new instrument); a folder that
  // is not there gives nothing. The same file named through two folders is
  // listed once, where it comes first.
  void Rescan();
  const std::vector<TCatalogueFolder>& Folders() const { return FFolders; }

  std::size_t Size() const { return FEntries.size(); }
  bool Empty() const { return FEntries.empty(); }
  const TCatalogueEntry& operator[](std::size_t Index) const { return FEntries[Index]; }
  const std::vector<TCatalogueEntry>& Entries() const { return FEntries; }

  // The entry of that file (the same path as listed), if any.
  std::optional<std::size_t> IndexOfPath(std::string_view Path) const;
  // The first entry of that name, ASCII case folded.
  std::optional<std::size_t> IndexOfName(std::string_view Name) const;

  // The entries whose name holds every word of Query (ASCII case folded), in
  // the list's order; every entry for an empty query.
  std::vector<std::size_t> Search(std::string_view Query) const;

  // Steps from the entry at At through Among (a search's or a filter's
  // result, in order), Step places on (negative: back), round the ends.
  // From an entry that is not among them, the next one after it (or the one
  // before, going back). Empty when Among is.
  static std::optional<std::size_t> Step(const std::vector<std::size_t>& Among, std::optional<std::size_t> At,
                                         int Step);

  // MIDI program Program (0..127) chooses entry Program of Among.
  static std::optional<std::size_t> ForProgram(const std::vector<std::size_t>& Among, int Program);
  // ... and of the whole list, as every MIDI input of ours chooses (the
  // program's, the plugin's), whatever a browser shows.
  std::optional<std::size_t> ForProgram(int Program) const;

 private:
  std::vector<TCatalogueFolder> FFolders;
  std::vector<TCatalogueEntry> FEntries;
};

// The folders of the list players choose from, in its order: Bundled (the
// instruments that come with the program; empty: none found), then Own (the
// player's HarmovenSynth folder) with its sub-folders. The program, the
// plugin's editor and the plugin all list these, so MIDI program N is the
// same instrument in each.
std::vector<TCatalogueFolder> BrowseFolders(const std::string& Bundled, const std::string& Own);

// The name an instrument file is listed by: its file name without the
// ".hmv" (any case).
std::string InstrumentName(std::string_view Path);

}  // namespace instrument
