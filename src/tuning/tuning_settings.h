#pragma once
// The player's tuning as one object the program owns, with listeners like
// settings::TSettings: the scale (a built-in, or a Scala file), an optional
// keyboard map, the root, the pitch of A4, the rounding strength and whether
// the surface shows only the scale's notes. Set and read on the thread that
// owns the windows; Tuning() is rebuilt on every change of what it depends on.
//
// The rounding strength and the surface's range mode are one choice: the
// standard tone range is strength 100 and every other strength the smooth
// range (the grid, rounding by the glide). The range mode is what the toolbar's
// two buttons, the instrument file and the webcam know, so the two are kept
// in step both ways: a strength of 100 selects the standard tone range and
// any other the smooth one; the standard tone range set elsewhere (a loaded
// instrument) sets 100, and the smooth range set elsewhere takes 100 back to
// 0 and leaves any other strength as it is. A player who never touches the
// strength plays exactly as before: smooth is 0, standard is 100.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_store.h"
#include "tuning/scala.h"
#include "tuning/tuning.h"

namespace tuning {

constexpr const char* ChromaticId = "chromatic";

// The strength that a range mode set elsewhere (a loaded instrument) leaves:
// the standard tone range is 100; the smooth range takes 100 back to 0 and
// keeps any other.
int StrengthForToneRange(int Strength, bool StandardToneRange);

class TTuningSettings {
 public:
  // What changed, for the listeners.
  enum TPart : int { tpScale, tpKeyboardMap, tpRoot, tpA4, tpStrength, tpScaleNotesOnly };

  // Keeps the strength in step with Settings' range mode, which must outlive it.
  explicit TTuningSettings(settings::TSettings& Settings);
  ~TTuningSettings();
  TTuningSettings(const TTuningSettings&) = delete;
  TTuningSettings& operator=(const TTuningSettings&) = delete;

  // The tuning the choices below make.
  const TTuning& Tuning() const { return FTuning; }

  // The built-in scale's id ("chromatic"), or empty while a Scala file plays.
  const std::string& ScaleId() const { return FScaleId; }
  // The Scala file that plays, or empty.
  const std::string& ScaleFile() const { return FScaleFile; }
  // The keyboard map's file, or empty for none.
  const std::string& MapFile() const { return FMapFile; }
  int Root() const { return FRoot; }
  double A4Hz() const { return FA4Hz; }
  int Strength() const { return FStrength; }
  bool ScaleNotesOnly() const { return FScaleNotesOnly; }

  // False for an unknown id; then nothing changes.
  bool SetBuiltinScale(std::string_view Id);
  // Reads the file (a UTF-8 name); a file that cannot be read or parsed
  // changes nothing and says why, with its line.
  bool SetScaleFile(const std::string& FileName, TReadError& Error);
  bool SetMapFile(const std::string& FileName, TReadError& Error);
  // The same from a file's text as it was read elsewhere (the plugin's
  // editor gets it from the plugin, which keeps it when the file has moved).
  bool SetScaleText(const std::string& FileName, std::string_view Text, TReadError& Error);
  bool SetMapText(const std::string& FileName, std::string_view Text, TReadError& Error);
  void ClearMap();
  void SetRoot(int Key);         // 0..127, clamped
  void SetA4Hz(double Hz);       // 415..466, clamped
  void SetStrength(int Strength);  // 0..100, clamped
  void SetScaleNotesOnly(bool On);

  // The tuning the surface has always played: the chromatic scale from C,
  // no keyboard map, A4 at 440 Hz. The surface then paints no lanes unless
  // only the scale's notes are to be shown.
  bool Plain() const;

  // Listeners, called after the change, on the thread that made it. A
  // setter that changes nothing tells nobody.
  using TListener = std::function<void(TPart)>;
  int AddListener(TListener Listener);
  void RemoveListener(int Number);

 private:
  void Rebuild();
  void Tell(TPart Part);
  void TakeScale(const std::string& FileName, TScale Scale);
  void TakeMap(const std::string& FileName, TKeyboardMap Map);
  void ToneRangeChanged();

  settings::TSettings& FSettings;
  int FToneRangeListener = 0;
  std::string FScaleId = ChromaticId;
  std::string FScaleFile;
  std::string FMapFile;
  TScale FScale;
  std::optional<TKeyboardMap> FMap;
  int FRoot = DefaultRoot;
  double FA4Hz = DefaultA4Hz;
  int FStrength = 0;
  bool FScaleNotesOnly = false;
  TTuning FTuning;
  struct TEntry {
    int Number;
    TListener OnChange;
  };
  std::vector<TEntry> FListeners;
  int FNextNumber = 1;
};

}  // namespace tuning
