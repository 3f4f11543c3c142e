#pragma once
// The player's folders without a toolkit, for the LV2 plugin (which never
// loads Qt) and for everything that must list the same instruments as it:
// the documents folder by the freedesktop rule the program's dialogs follow
// through Qt (XDG_DOCUMENTS_DIR in user-dirs.dirs, else ~/Documents), and
// the bundled instruments' folder found from a place of the installation.
// Paths are UTF-8 (bytes as the system gives them), without a trailing
// separator. Nothing is created.
#include <string>

namespace platform {

// $HOME, lexically cleaned; "/" when it is not set.
std::string HomePath();

// The player's documents folder: the last XDG_DOCUMENTS_DIR line of
// $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when that is not set), its
// quotes taken off and a leading $HOME replaced, else $HOME/Documents.
std::string DocumentsPath();

// DocumentsPath() + "/HarmovenSynth": the player's own instruments.
std::string HarmovenSynthPath();

// The instruments that come with the program: the nearest
// share/harmoven-synth/instruments in the folders above From (an
// executable's folder, the plugin's bundle; followed through links first),
// four at most, else harmoven-synth/instruments in $XDG_DATA_HOME
// (~/.local/share) or one of $XDG_DATA_DIRS (/usr/local/share:/usr/share).
// Empty when there is none.
std::string BundledInstrumentsPath(const std::string& From);

}  // namespace platform
