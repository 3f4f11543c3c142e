// Saving keeps what the player's file system holds. Every saver of a
// player's file (an instrument file, a recording and the take beside it, the
// files harmoven-cli writes) over a file that is there already: the file
// keeps its permissions, and a file reached through a symbolic link (or a
// chain of them, absolute or relative, or one whose target is not there yet)
// is written where the link points, the link staying a link. Nothing else
// appears beside either.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>

#include "audio/recorder.h"
#include "audio_fixture.h"
#include "instrument/instrument_file.h"
#include "midi/midi_file.h"
#include "midi/take_writer.h"

namespace {

using audiotest::Quote;
using audiotest::TTempDir;
namespace fs = std::filesystem;

std::vector<int16_t> Ramp() {
  std::vector<int16_t> b(1024);
  for (int i = 0; i < 1024; ++i) b[i] = static_cast<int16_t>(i * 31 - 16000);
  return b;
}

int Run(const std::string& Command) {
  const int raw = testwait::System(Command + " > /dev/null 2>&1", 60.0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// A saver writes the player's file named Path; Check reads it back through
// that name and says whether it holds what the saver wrote.
struct TSaver {
  const char* Name;
  const char* Extension;
  std::function<std::string(const std::string& Path, const std::string& Scratch)> Save;  // "" or the failure
  std::function<void(const std::string& Path)> Check;
};

const TSaver Savers[] = {
    {"an instrument file", ".hmv",
     [](const std::string& Path, const std::string&) {
       auto data = std::make_unique<instrument::TInstrumentFile>();
       data->MainSlot = 2345;
       data->Spectrum[2345] = 0.75f;
       const platform::TStatus saved = instrument::WriteInstrumentFile(Path, *data);
       return saved ? std::string() : saved.Reason();
     },
     [](const std::string& Path) {
       auto back = std::make_unique<instrument::TInstrumentFile>();
       ASSERT_TRUE(instrument::ReadInstrumentFile(Path, *back)) << Path;
       EXPECT_EQ(back->MainSlot, 2345);
       EXPECT_EQ(back->Spectrum[2345], 0.75f);
     }},
    {"a recording", ".wav",
     [](const std::string& Path, const std::string&) {
       audio::TRecorder recorder;
       if (const platform::TStatus started = recorder.Start(Path); !started) return started.Reason();
       recorder.Append(Ramp().data(), 1024);
       const platform::TStatus stopped = recorder.Stop();
       return stopped ? std::string() : stopped.Reason();
     },
     [](const std::string& Path) {
       const auto wav = audiotest::ReadWav(Path);
       ASSERT_TRUE(wav.Read);
       audiotest::ExpectProgramWav(wav);
       EXPECT_EQ(wav.Samples, Ramp());
     }},
    {"a take", ".mid",
     [](const std::string& Path, const std::string&) {
       midi::TTakeWriter writer;
       try {
         writer.Start(Path, midi::TTakeHeader{});
         midi::TTakeEvent note;
         note.Frame = 480;
         note.Id = 7;
         note.Frequency = 440.0f;
         note.Volume = note.Amplitude = 0.5f;
         writer.Append(note);
         writer.Stop(4800);
       } catch (const std::system_error& e) {
         return std::string(e.what());
       }
       return std::string();
     },
     [](const std::string& Path) {
       midi::TMidiFileTake take;
       std::string error;
       ASSERT_TRUE(midi::ReadMidiFile(Path, take, error)) << error;
       EXPECT_EQ(take.EndFrame, 4800u);
       ASSERT_FALSE(take.Events.empty());
       EXPECT_EQ(take.Events[0].Frame, 480u);
       EXPECT_EQ(take.Events[0].Kind, midi::TTakeEvent::On);
     }},
    {"harmoven-cli render", ".wav",
     [](const std::string& Path, const std::string& Scratch) {
       const std::string score = Scratch + "/score.txt";
       std::ofstream(score) << "0 on 1 440 0.5\n3 end\n";
       return Run(std::string(HARMOVEN_CLI) + " render sine " + Quote(score) + " " + Quote(Path)) == 0
                  ? std::string()
                  : "render failed";
     },
     [](const std::string& Path) {
       const auto wav = audiotest::ReadWav(Path);
       ASSERT_TRUE(wav.Read);
       audiotest::ExpectProgramWav(wav);
       EXPECT_EQ(wav.Frames, 3 * 1024);
     }},
    {"harmoven-cli make-instrument", ".hmv",
     [](const std::string& Path, const std::string& Scratch) {
       const std::string recipe = Scratch + "/pipe.recipe";
       std::ofstream(recipe) << "main A4\npartial 1 1.0\npartial 2 0.5\nattack 3\n";
       return Run(std::string(HARMOVEN_CLI) + " make-instrument " + Quote(recipe) + " " + Quote(Path)) == 0
                  ? std::string()
                  : "make-instrument failed";
     },
     [](const std::string& Path) {
       auto back = std::make_unique<instrument::TInstrumentFile>();
       ASSERT_TRUE(instrument::ReadInstrumentFile(Path, *back)) << Path;
       EXPECT_EQ(back->Positions[settings::AttackTime], 3);
     }},
};

// How the player's file is there before the save.
struct TPlace {
  const char* Name;
  // The links from the name the player saves to, each as written in the
  // link; the last one's target is the file. None: the name is the file.
  std::vector<std::string> Links;
  bool TargetExists;  // false: a new file, or a link whose target is not there yet
  mode_t Mode;        // the file's permissions before the save
};

const TPlace Places[] = {
    {"no file yet", {}, false, 0},
    {"a file only its owner reads", {}, true, 0600},
    {"a file the group reads too", {}, true, 0640},
    {"a file anyone may write", {}, true, 0666},
    {"a link to another folder", {"@/elsewhere/kept"}, true, 0640},
    {"a relative link", {"../elsewhere/kept"}, true, 0600},
    {"a chain of two links", {"@/elsewhere/step", "kept"}, true, 0644},
    {"a link to a file not there yet", {"../elsewhere/kept"}, false, 0},
};

std::set<std::string> Entries(const std::string& Folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(Folder)) names.insert(e.path().filename().string());
  return names;
}

mode_t ModeOf(const std::string& Path) {
  struct stat st;
  if (::stat(Path.c_str(), &st) != 0) return 07777 + 1;
  return st.st_mode & 07777;
}

TEST(SavedFiles, SavesKeepLinksAndPermissions) {
  const mode_t umask = ::umask(022);
  ::umask(umask);
  for (const TSaver& saver : Savers) {
    for (const TPlace& place : Places) {
      SCOPED_TRACE(testing::Message() << saver.Name << " over " << place.Name);
      [&] {
      TTempDir dir;
      const std::string home = dir.File("home"), elsewhere = dir.File("elsewhere"), scratch = dir.File("scratch");
      for (const std::string& f : {home, elsewhere, scratch}) fs::create_directories(f);
      const std::string named = home + "/take" + saver.Extension;
      // The links, from the name on; the file is elsewhere/kept.
      std::string at = named;
      for (std::size_t i = 0; i < place.Links.size(); ++i) {
        std::string to = place.Links[i];
        if (to[0] == '@') to = dir.File("") + to.substr(2);
        fs::create_symlink(to, at);
        at = (fs::path(at).parent_path() / to).lexically_normal().string();
      }
      const std::string file = at;
      if (place.TargetExists) {
        std::ofstream(file, std::ios::binary) << std::string(5000, 'o');
        ASSERT_EQ(::chmod(file.c_str(), place.Mode), 0);
      }
      const std::set<std::string> homeBefore = Entries(home), elsewhereBefore = Entries(elsewhere);

      const std::string failed = saver.Save(named, scratch);
      ASSERT_EQ(failed, "");

      // Each link is still the link it was.
      std::string link = named;
      for (const std::string& to : place.Links) {
        std::error_code error;
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link, error))) << link << " is no longer a link";
        const std::string want = to[0] == '@' ? dir.File("") + to.substr(2) : to;
        EXPECT_EQ(fs::read_symlink(link).string(), want);
        link = (fs::path(link).parent_path() / want).lexically_normal().string();
      }
      // The file itself holds the save, and so does the name, through the links.
      std::error_code error;
      ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file, error))) << file;
      saver.Check(file);
      saver.Check(named);
      EXPECT_EQ(ModeOf(file), place.TargetExists ? place.Mode : (0666 & ~umask))
          << std::oct << "the file's permissions changed: " << ModeOf(file);
      // Nothing left beside either: no temporary file, no file in place of a link.
      std::set<std::string> homeNow = homeBefore, elsewhereNow = elsewhereBefore;
      if (!place.TargetExists) (place.Links.empty() ? homeNow : elsewhereNow).insert(fs::path(file).filename().string());
      EXPECT_EQ(Entries(home), homeNow);
      EXPECT_EQ(Entries(elsewhere), elsewhereNow);
      }();
    }
  }
}

}  // namespace
