/*
 * Speaks a session manager's protocol over one UDP socket, and makes, replaces and ends the
 * program it steers. Start resolves the address, opens the socket and announces; datagrams are
 * decoded on the socket's thread and posted to FContext, so Received and what it calls run on the
 * user-interface thread. Open checks the folder first, then swaps FProgram and keeps a fingerprint
 * of its state in FSaved. WatchChanges compares the present state with that on a timer, and Save
 * renews it. When no answer comes in time, the client closes its socket and hands over to
 * FOnItsOwn.
 */
#include "app/nsm_client.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSettings>
#include <QTimer>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/program.h"
#include "instrument/instrument_file.h"
#include "instrumentwindow/instrument_window.h"
#include "mainwindow/main_window.h"
#include "settingswindow/settings_window.h"

namespace app {

namespace nsm = osc::nsm;

namespace {

// The program's name to the manager, as its windows' caption says it.
const char* const ClientName = "Harmoven Synth";

void Say(const QString& Line) { std::fprintf(stderr, "harmoven-synth: %s\n", Line.toLocal8Bit().constData()); }

// Closing the main window hides the windows, as a session's optional GUI
// does; the program goes on until the manager ends it.
class TCloseHides final : public QObject {
 public:
  // The parent owns the filter. Given the main window as parent, it goes with the program whose
  // window it watches.
  TCloseHides(std::function<void()> Hide, QObject* Parent) : QObject(Parent), FHide(std::move(Hide)) {}
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() != QEvent::Close) return false;
    // Ignoring the event refuses the close, and returning true keeps the event from the window
    // itself. The window would stay on the screen if FHide did not hide it.
    Event->ignore();
    FHide();
    return true;
  }

 private:
  std::function<void()> FHide;
};

}  // namespace

TNsmClient::TNsmClient(std::string Url, std::string Executable, TCommandLine Command, std::function<void()> OnItsOwn)
    : FUrl(std::move(Url)),
      FExecutable(std::move(Executable)),
      FCommand(std::move(Command)),
      FOnItsOwn(std::move(OnItsOwn)),
      FContext(std::make_unique<QObject>()) {}

TNsmClient::~TNsmClient() {
  // Closed first, because the socket's handler posts to FContext, which is deleted below.
  FSocket.Close();
  // The program goes before the posted calls' receiver and its timers.
  FProgram.reset();
  FContext.reset();
}

// False leaves the caller to start the program on its own. Each failure returns before the
// application's quit rule is changed, so nothing has to be undone. True says only that the
// announce was tried; the answer, or its absence, comes later through the event loop.
bool TNsmClient::Start() {
  std::string host;
  int port = 0;
  if (!nsm::ParseUrl(FUrl, host, port)) {
    Say(QStringLiteral("NSM_URL \"") + QString::fromStdString(FUrl) +
        QStringLiteral("\" is not a session manager's address (osc.udp://HOST:PORT/); playing on its own"));
    return false;
  }
  if (const platform::TStatus found = platform::ResolveUdp(host, port, FManager); !found) {
    Say(QStringLiteral("the session manager at ") + QString::fromStdString(FUrl) + QStringLiteral(": ") +
        QString::fromStdString(found.Reason()) + QStringLiteral("; playing on its own"));
    return false;
  }
  // Every message to the manager leaves from the socket that announced: the
  // manager knows its clients by their ports.
  const bool v6 = FManager.Storage.ss_family == AF_INET6;
  // The local socket takes the manager's address family, as it sends to that address; port 0 lets
  // the system choose a free port. The handler reads FManager without a lock, which holds because
  // it is set before the socket opens and not changed afterwards.
  const platform::TStatus opened =
      FSocket.Open(v6 ? "::" : "0.0.0.0", 0, [this](const uint8_t* Bytes, std::size_t Size, const platform::TUdpAddress& From) {
        // Only the manager steers the program.
        if (!From.SameHostAndPort(FManager)) return;
        std::vector<osc::TMessage> messages;
        if (!osc::DecodePacket(Bytes, Size, messages)) return;
        // One datagram may hold several messages; each is posted on its own, in order. Being
        // queued, they wait for the event loop, so even a quick answer is handled after Start has
        // made both timers, which Open relies on.
        for (osc::TMessage& m : messages)
          QMetaObject::invokeMethod(FContext.get(), [this, m = std::move(m)] { Received(m); }, Qt::QueuedConnection);
      });
  if (!opened) {
    Say(QString::fromStdString(opened.Reason()) + QStringLiteral("; playing on its own"));
    return false;
  }
  // The windows may all be hidden while the program plays on.
  if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
    application->setQuitOnLastWindowClosed(false);
  // The manager gets the bare file name: a start as /usr/bin/harmoven-synth is announced as
  // harmoven-synth.
  const QString executable = QFileInfo(QString::fromLocal8Bit(FExecutable.c_str())).fileName();
  Send(nsm::Announce(ClientName, executable.toStdString(), static_cast<int>(::getpid())));
  // No window exists before the first open, so the hidden state is told at once.
  Send(nsm::Tell("/nsm/client/gui_is_hidden"));
  FAnswerTimer = new QTimer(FContext.get());
  FAnswerTimer->setSingleShot(true);
  QObject::connect(FAnswerTimer, &QTimer::timeout, FContext.get(), [this] {
    // The timer is not stopped by an answer; it runs out and finds here that there is nothing to
    // do.
    if (FWelcomed || FProgram) return;
    Say(QStringLiteral("no answer from the session manager at ") + QString::fromStdString(FUrl) +
        QStringLiteral(" in ") + QString::number(AnswerSeconds) + QStringLiteral(" s; playing on its own"));
    // Messages posted before the socket closed may still be in the queue. Received drops them once
    // this is set; otherwise a late open would make a second program beside the one FOnItsOwn
    // starts.
    FOnOwn = true;
    FSocket.Close();
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
      application->setQuitOnLastWindowClosed(true);
    if (FOnItsOwn) FOnItsOwn();
  });
  FAnswerTimer->start(AnswerSeconds * 1000);
  FChangeTimer = new QTimer(FContext.get());
  QObject::connect(FChangeTimer, &QTimer::timeout, FContext.get(), [this] { WatchChanges(); });
  return true;
}

// A failed send is told on standard error and not tried again; callers are not informed and carry
// on.
void TNsmClient::Send(const osc::TMessage& Message) {
  const std::vector<uint8_t> bytes = osc::EncodeMessage(Message);
  if (const platform::TStatus sent = FSocket.SendTo(FManager, bytes.data(), bytes.size()); !sent)
    Say(QStringLiteral("to the session manager: ") + QString::fromStdString(sent.Reason()));
}

void TNsmClient::Reply(const char* To, const QString& Text) { Send(nsm::Reply(To, Text.toStdString())); }

void TNsmClient::Error(const char* To, int Code, const QString& Text) {
  Say(Text);
  Send(nsm::Error(To, Code, Text.toStdString()));
}

void TNsmClient::Received(const osc::TMessage& Message) {
  if (FOnOwn) return;
  const nsm::TServerMessage m = nsm::Read(Message);
  switch (m.Kind) {
    case nsm::TServerMessage::Welcome:
      FWelcomed = true;
      break;
    case nsm::TServerMessage::Refused:
      Say(QStringLiteral("the session manager refused the program (") + QString::number(m.Code) +
          QStringLiteral("): ") + QString::fromStdString(m.Text));
      // A refusal does not fall back to playing alone: the event loop ends and main returns 1 as
      // the exit status.
      QCoreApplication::exit(1);
      break;
    case nsm::TServerMessage::Open:
      // An open counts as an answer even without a welcome before it, and even if it then fails,
      // so the timer will not start a program on its own.
      FWelcomed = true;
      Open(m);
      break;
    case nsm::TServerMessage::Save: Save(); break;
    case nsm::TServerMessage::ShowGui: ShowGui(true); break;
    case nsm::TServerMessage::HideGui: ShowGui(false); break;
    default: break;
  }
}

// Works in two halves. Up to the settings check, each failure answers the manager and returns with
// the running program untouched. After it the old program ends and the new one is made, in an
// order that matters: settings path, program, restore, command line, windows, fingerprint, reply.
void TNsmClient::Open(const nsm::TServerMessage& Message) {
  const char* const To = "/nsm/client/open";
  const QString folder = QDir::cleanPath(QFileInfo(QString::fromStdString(Message.Path)).absoluteFilePath());
  std::error_code error;
  std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), error);
  if (!error) std::filesystem::create_directories(QFile::encodeName(folder + QStringLiteral("/takes")).toStdString(), error);
  if (error || !QFileInfo(folder).isDir())
    return Error(To, nsm::ErrCreateFailed,
                 QStringLiteral("Could not make the folder ") + folder + QStringLiteral(": ") +
                     QString::fromStdString(error ? error.message() : std::string("it is not a folder")));
  // A project that is there but damaged is refused before anything changes:
  // the program goes on with what it has, and the files stay as they are.
  const QString instrumentFile = QDir(folder).filePath(QStringLiteral("instrument.hmv"));
  // The file is read into a throwaway object just to learn whether it can be. A folder without one
  // is a new project and passes.
  if (QFileInfo::exists(instrumentFile)) {
    auto file = std::make_unique<instrument::TInstrumentFile>();
    if (const platform::TStatus read = instrument::ReadInstrumentFile(QFile::encodeName(instrumentFile).toStdString(), *file);
        !read)
      return Error(To, nsm::ErrBadProject,
                   QStringLiteral("The instrument ") + instrumentFile + QStringLiteral(" cannot be read: ") +
                       QString::fromStdString(read.Reason()));
  }
  // This is where QSettings will look once its user path is the folder:
  // organisation/application.conf beneath it. The check and the setPath calls below must agree on
  // that.
  const QString settingsFile =
      QDir(folder).filePath(QCoreApplication::organizationName() + QStringLiteral("/") +
                            QCoreApplication::applicationName() + QStringLiteral(".conf"));
  if (QFileInfo::exists(settingsFile) && QSettings(settingsFile, QSettings::IniFormat).status() != QSettings::NoError)
    return Error(To, nsm::ErrBadProject, QStringLiteral("The settings ") + settingsFile + QStringLiteral(" cannot be read."));

  // A switch: the program of the last folder ends (a recording in it is
  // completed) without saving, as the manager asked for the save it wanted.
  FChangeTimer->stop();
  // setPath acts on QSettings objects made after it, so the old program ends before the path
  // changes and the new one is made after.
  FProgram.reset();
  // Every remembered choice, the windows' own too, is read from and written
  // to the folder from now on.
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
    QSettings::setPath(format, QSettings::UserScope, folder);
  TProgramOptions options;
  options.StateFolder = folder;
  // The sound's and MIDI's clients are named by the id, as the manager
  // restores their connections by these names; the old program's clients
  // are closed by now, so the new ones open under the new names.
  options.SessionId = Message.ClientId;
  FProgram = std::make_unique<TProgram>(std::move(options));
  TProgram& program = *FProgram;
  program.Session().Restore(false);
  // The command line wins over the folder's choice, field by field: with only a target given, the
  // restored port stays. A negative port means none was given, while 0 counts as given and turns
  // listening off.
  if (FCommand.OscPort >= 0 || FCommand.OscTargetSet) {
    settings::TOscChoice choice = program.OscChoice();
    if (FCommand.OscPort >= 0) choice.Port = FCommand.OscPort;
    if (FCommand.OscTargetSet) choice.Target = FCommand.OscTarget.toStdString();
    program.ChooseOsc(choice);
  }
  program.MainWindow().installEventFilter(new TCloseHides([this] { ShowGui(false); }, &program.MainWindow()));
  FGuiShown = false;
  if (program.Session().MainWindowWasOpen() || FShowWanted) {
    program.MainWindow().show();
    FGuiShown = true;
  }
  if (FGuiShown) program.Session().ShowRestoredWindows();
  // Taken after the restore and the command line's choices, so what they altered belongs to the
  // clean state and is not reported as the player's change.
  FSaved = program.Session().Fingerprint();
  FDirty = false;
  const QString leftOut = program.Session().LeftOut();
  Reply(To, leftOut.isEmpty() ? QStringLiteral("Opened ") + folder
                              : QStringLiteral("Opened ") + folder + QStringLiteral("; could not restore ") + leftOut);
  if (!leftOut.isEmpty()) Send(nsm::Status(2, "Could not restore " + leftOut.toStdString()));
  Send(nsm::Tell("/nsm/client/is_clean"));
  Send(nsm::Tell(FGuiShown ? "/nsm/client/gui_is_shown" : "/nsm/client/gui_is_hidden"));
  // Four comparisons a second, so a change is reported about a quarter of a second late at most
  // while the event loop is free.
  FChangeTimer->start(250);
}

void TNsmClient::Save() {
  const char* const To = "/nsm/client/save";
  if (!FProgram) return Error(To, nsm::ErrNotNow, QStringLiteral("Nothing is open yet to save."));
  const platform::TStatus saved = FProgram->Session().Save();
  if (!saved)
    return Error(To, nsm::ErrGeneral,
                 QStringLiteral("Could not save ") + FProgram->Session().Folder() + QStringLiteral(": ") +
                     QString::fromStdString(saved.Reason()));
  // Renewed only after a save that succeeded. After a failed one the old fingerprint stays, and
  // the changes still count as unsaved.
  FSaved = FProgram->Session().Fingerprint();
  Reply(To, QStringLiteral("Saved ") + FProgram->Session().Folder());
  FDirty = false;
  Send(nsm::Tell("/nsm/client/is_clean"));
}

void TNsmClient::ShowGui(bool Show) {
  if (!FProgram) {
    // There is no window yet, so only the wish is kept; Open reads it when it decides whether to
    // show the main window. A hide request before then takes the wish back.
    FShowWanted = Show;
    return;
  }
  TProgram& program = *FProgram;
  if (Show) {
    program.MainWindow().show();
    program.MainWindow().raise();
  } else {
    program.SettingsWindow().hide();
    program.InstrumentWindow().hide();
    program.MainWindow().hide();
  }
  FGuiShown = Show;
  Send(nsm::Tell(Show ? "/nsm/client/gui_is_shown" : "/nsm/client/gui_is_hidden"));
}

// Sends only when the state flips, not at each tick. A change that the player takes back brings
// the fingerprint back to FSaved, and the manager is told clean without a save.
void TNsmClient::WatchChanges() {
  if (!FProgram) return;
  const bool dirty = FProgram->Session().Fingerprint() != FSaved;
  if (dirty == FDirty) return;
  FDirty = dirty;
  Send(nsm::Tell(dirty ? "/nsm/client/is_dirty" : "/nsm/client/is_clean"));
}

}  // namespace app
