// Brelvik Harmoven Synth: the playable program.
#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/nsm_client.h"
#include "app/program.h"
#include "app/session.h"
#include "mainwindow/main_window.h"

static void LoadProgramIcon() { Q_INIT_RESOURCE(app); }

// The program on its own: the player's state, the command line's file and video.
static void StartOnItsOwn(app::TProgram& Program, const TCommandLine& Command) {
  Program.Session().Restore(Command.Fresh);
  if (Command.OscPort >= 0 || Command.OscTargetSet) {
    settings::TOscChoice choice = Program.OscChoice();
    if (Command.OscPort >= 0) choice.Port = Command.OscPort;
    if (Command.OscTargetSet) choice.Target = Command.OscTarget.toStdString();
    Program.ChooseOsc(choice);
  }
  Program.MainWindow().show();
  Program.Session().ShowRestoredWindows();
  if (!Command.File.isEmpty()) Program.Session().OpenCommandLineFile(Command.File);
  // From inside the loop, so a signal can end a run that tells of a refused
  // file (Qt's quit ends only a loop that the application runs).
  if (!Command.Video.isEmpty())
    QTimer::singleShot(0, &Program.MainWindow(), [&Program, Command] { Program.PlayVideoFile(Command.Video); });
}

int main(int argc, char** argv) {
  // --help and --version work without a display.
  if (const int status = AnswerInfoOptions(argc, argv); status >= 0) return status;
  // The title of the program is the main window's caption and the message
  // boxes' caption (ApplicationTitle). The organisation names the folders
  // where the player's state is kept.
  QApplication::setOrganizationName(QStringLiteral("Brelvik"));
  QApplication::setApplicationName(QStringLiteral("harmoven-synth"));
  QApplication::setApplicationVersion(QStringLiteral(HARMOVEN_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("harmoven-synth"));
  // Windows follow the screen's scale, also at fractional factors.
  QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  QApplication app(argc, argv);
  const TCommandLine command = ParseCommandLine(QApplication::arguments().mid(1));
  if (command.Action == TCommandLine::clError) {
    std::fprintf(stderr, "harmoven-synth: %s\nTry 'harmoven-synth --help'.\n", qPrintable(command.Error));
    return 2;
  }
  LoadProgramIcon();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/harmoven-synth.svg")));

  // Under a session manager the manager's folder is the program's state;
  // without an answer from one, the program plays on its own.
  std::unique_ptr<app::TProgram> own;
  auto onItsOwn = [&own, &command] {
    own = std::make_unique<app::TProgram>();
    StartOnItsOwn(*own, command);
  };
  std::unique_ptr<app::TNsmClient> managed;
  if (const QByteArray url = qgetenv("NSM_URL"); !url.isEmpty()) {
    managed = std::make_unique<app::TNsmClient>(url.toStdString(), argv[0], command, onItsOwn);
    if (!managed->Start()) managed.reset();
    else if (!command.File.isEmpty() || command.Fresh)
      std::fputs("harmoven-synth: under a session manager the folder it gives holds the instrument; FILE and "
                 "--fresh are not used\n",
                 stderr);
  }
  if (!managed) onItsOwn();
  const int result = app.exec();
  // A session manager saves when it wants to; its program's end discards
  // what was not saved, as the manager expects.
  if (own) {
    if (const platform::TStatus saved = own->Session().Save(); !saved)
      std::fprintf(stderr, "harmoven-synth: %s\n", saved.Reason().c_str());
  }
  own.reset();
  managed.reset();
  return result;
}
