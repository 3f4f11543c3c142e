// The player's folders as the plugin finds them without Qt, held to what Qt
// finds (the program's dialogs and browser follow Qt): the documents folder
// for what a user-dirs.dirs file says, and the bundled instruments from a
// place of the installation or the data folders. A plugin and a program
// that found different folders would choose different instruments for the
// same MIDI program.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>

#include "platform/qt_shell.h"
#include "platform/user_folders.h"

namespace {

// The environment variable as it was, put back at the end.
class TKeepVariable {
 public:
  explicit TKeepVariable(const char* Name) : FName(Name), FHad(qEnvironmentVariableIsSet(Name)), FValue(qgetenv(Name)) {}
  ~TKeepVariable() {
    if (FHad)
      qputenv(FName, FValue);
    else
      qunsetenv(FName);
  }
  void Set(const QString& Value) {
    if (Value.isNull())
      qunsetenv(FName);
    else
      qputenv(FName, Value.toLocal8Bit());
  }

 private:
  const char* FName;
  bool FHad;
  QByteArray FValue;
};

bool Write(const QString& Path, const QByteArray& Text) {
  QDir().mkpath(QFileInfo(Path).absolutePath());
  QFile f(Path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  f.write(Text);
  return true;
}

// Each user-dirs.dirs a desktop may write (and a few it should not), in the
// default configuration folder and in one XDG_CONFIG_HOME names, with the
// home folder given with and without a trailing slash.
TEST(UserFolders, TheDocumentsFolderIsQtsForEveryUserDirsFile) {
  QStandardPaths::setTestModeEnabled(false);  // the desktop's own rule
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  TKeepVariable home("HOME"), config("XDG_CONFIG_HOME");
  const QString h = root.path() + "/home";
  ASSERT_TRUE(QDir().mkpath(h));
  const struct {
    const char* Name;
    QByteArray File;  // empty: no file
  } cases[] = {
      {"no file", {}},
      {"the usual", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"},
      {"another name", "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"},
      {"letters beyond ASCII and a space", "XDG_DOCUMENTS_DIR=\"$HOME/Mes documents \xc3\xa9t\xc3\xa9\"\n"},
      {"an absolute folder", "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n"},
      {"a trailing slash", "XDG_DOCUMENTS_DIR=\"$HOME/Papers/\"\n"},
      {"the last line counts", "XDG_DOCUMENTS_DIR=\"$HOME/First\"\nXDG_DOCUMENTS_DIR=\"$HOME/Second\"\n"},
      {"no quotes", "XDG_DOCUMENTS_DIR=$HOME/Bare\n"},
      {"the home folder itself", "XDG_DOCUMENTS_DIR=\"$HOME\"\n"},
      {"Windows line ends", "XDG_MUSIC_DIR=\"$HOME/Music\"\r\nXDG_DOCUMENTS_DIR=\"$HOME/Crlf\"\r\n"},
      {"an indented line is not read", "  XDG_DOCUMENTS_DIR=\"$HOME/Indented\"\n"},
      {"other folders only", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n"},
      {"a name that holds _DIR=", "XDG_DOCUMENTS_DIR=\"$HOME/a_DIR=b\"\n"},
      {"$HOME not at the start", "XDG_DOCUMENTS_DIR=\"/x/$HOME\"\n"},
      {"no line end at the end", "XDG_DOCUMENTS_DIR=\"$HOME/NoNewline\""},
  };
  for (const bool ownConfig : {false, true})
    for (const QString& homeGiven : {h, h + "/"})
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + (ownConfig ? ", XDG_CONFIG_HOME" : ", ~/.config") + ", HOME=" +
                     homeGiven.toStdString());
        home.Set(homeGiven);
        const QString folder = ownConfig ? root.path() + "/config" : h + "/.config";
        config.Set(ownConfig ? folder : QString());
        QFile::remove(folder + "/user-dirs.dirs");
        if (!c.File.isEmpty()) {
          ASSERT_TRUE(Write(folder + "/user-dirs.dirs", c.File));
        }
        const QString qt = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        EXPECT_EQ(QString::fromStdString(platform::DocumentsPath()), qt);
        EXPECT_EQ(QString::fromStdString(platform::HarmovenSynthPath()), qt + "/HarmovenSynth");
        QFile::remove(folder + "/user-dirs.dirs");
      }
}

// From the program's folder the build tree's bundled instruments, as the
// program finds them; with nothing above, the data folders in Qt's order.
TEST(UserFolders, TheBundledInstrumentsAreWhereQtFindsThem) {
  QStandardPaths::setTestModeEnabled(false);
  const QString program = QDir::fromNativeSeparators(platform::BundledInstrumentsFolder());
  ASSERT_FALSE(program.isEmpty()) << "the build makes them before the tests";
  EXPECT_EQ(QString::fromStdString(platform::BundledInstrumentsPath(QCoreApplication::applicationDirPath().toStdString())),
            program);

  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  TKeepVariable home("HOME"), dataHome("XDG_DATA_HOME"), dataDirs("XDG_DATA_DIRS");
  const QString r = root.path();
  home.Set(r + "/home");
  for (const char* made : {"/home/.local/share", "/own/share", "/a/share", "/b/share", "/c/share"})
    ASSERT_TRUE(QDir().mkpath(r + made + "/harmoven-synth/instruments"));
  // A file where a folder is looked for is passed over.
  ASSERT_TRUE(QDir().mkpath(r + "/f/share/harmoven-synth"));
  ASSERT_TRUE(Write(r + "/f/share/harmoven-synth/instruments", "not a folder"));
  const struct {
    const char* Name;
    QString DataHome, DataDirs;  // null: not set
  } cases[] = {
      {"the default data home first", QString(), r + "/a/share:" + r + "/b/share"},
      {"a data home of its own", r + "/own/share", r + "/a/share"},
      {"no data home there", r + "/nothing", r + "/b/share:" + r + "/a/share"},
      {"an empty entry and a missing one", r + "/nothing", ":" + r + "/missing::" + r + "/c/share"},
      {"a trailing slash and a dot", r + "/nothing", r + "/./b/share/"},
      {"a relative entry is not read", r + "/nothing", "a/share:" + r + "/c/share"},
      {"a file named like the folder", r + "/nothing", r + "/f/share:" + r + "/a/share"},
      {"none anywhere", r + "/nothing", r + "/missing"},
  };
  // Where a relative entry would lead.
  const QString cwd = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(r));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    dataHome.Set(c.DataHome);
    dataDirs.Set(c.DataDirs);
    if (c.DataHome.isNull()) ASSERT_TRUE(QDir().mkpath(r + "/home/.local/share/harmoven-synth/instruments"));
    const QString qt = QStandardPaths::locate(QStandardPaths::GenericDataLocation, "harmoven-synth/instruments",
                                              QStandardPaths::LocateDirectory);
    // From a folder with nothing above it, as an installation elsewhere.
    EXPECT_EQ(QString::fromStdString(platform::BundledInstrumentsPath(r.toStdString())), qt);
    EXPECT_EQ(QString::fromStdString(platform::BundledInstrumentsPath("")), qt);
    if (c.DataHome.isNull()) ASSERT_TRUE(QDir(r + "/home/.local/share/harmoven-synth").removeRecursively());
  }
  QDir::setCurrent(cwd);
}

// An installation's layout: the plugin's bundle in lib/lv2 (reached through
// a link, as an LV2_PATH entry may be) and the program in bin, one share.
TEST(UserFolders, ThePluginsBundleAndTheProgramFindTheSameInstruments) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString prefix = root.path() + "/usr";
  ASSERT_TRUE(QDir().mkpath(prefix + "/share/harmoven-synth/instruments"));
  ASSERT_TRUE(QDir().mkpath(prefix + "/lib/lv2/harmoven-synth.lv2"));
  ASSERT_TRUE(QDir().mkpath(prefix + "/bin"));
  ASSERT_TRUE(QFile::link(prefix + "/lib/lv2", root.path() + "/lv2-link"));
  const QString want = QFileInfo(prefix + "/share/harmoven-synth/instruments").canonicalFilePath();
  for (const QString& from : {prefix + "/lib/lv2/harmoven-synth.lv2/", root.path() + "/lv2-link/harmoven-synth.lv2",
                              prefix + "/bin"})
    EXPECT_EQ(QString::fromStdString(platform::BundledInstrumentsPath(from.toStdString())), want) << from.toStdString();
}

}  // namespace
