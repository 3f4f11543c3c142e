#pragma once
// The program under a session manager (NSM and those that speak its
// protocol: nsmd, RaySession, Agordejo). With NSM_URL set, the program
// announces itself and waits; each /nsm/client/open makes a fresh program
// whose whole state is the folder the manager gives (session.h), and a later
// open switches to another folder in place. /nsm/client/save writes it all;
// the player's changes since are reported as dirty, a save as clean. The
// windows are the optional GUI: shown and hidden when the manager asks, and
// closing the main window hides them. The player's own state (the
// configuration and data folders) is never read or written meanwhile.
//
// The manager's messages arrive on the socket's thread and are handled on
// the user-interface thread; nothing of this touches the sound.
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "app/session.h"
#include "osc/nsm.h"
#include "platform/udp_socket.h"

class QObject;
class QTimer;

namespace app {

class TProgram;

class TNsmClient {
 public:
  // Url: NSM_URL. Executable: the name the program was started with.
  // Command: the command line, whose OSC choices each program made takes.
  // OnItsOwn: run when no manager answers, so the program plays on its own.
  TNsmClient(std::string Url, std::string Executable, TCommandLine Command, std::function<void()> OnItsOwn);
  ~TNsmClient();
  TNsmClient(const TNsmClient&) = delete;
  TNsmClient& operator=(const TNsmClient&) = delete;

  // Opens the socket and announces. False, said on standard error, when
  // NSM_URL is no manager's address: the program then plays on its own.
  bool Start();
  // The program of the folder that is open; null before the first open.
  TProgram* Program() { return FProgram.get(); }
  // Seconds the manager has to answer the announce.
  static constexpr int AnswerSeconds = 10;

 private:
  void Received(const osc::TMessage& Message);
  void Open(const osc::nsm::TServerMessage& Message);
  void Save();
  void ShowGui(bool Show);
  void Send(const osc::TMessage& Message);
  void WatchChanges();
  void Reply(const char* To, const QString& Text);
  void Error(const char* To, int Code, const QString& Text);

  std::string FUrl, FExecutable;
  TCommandLine FCommand;
  std::function<void()> FOnItsOwn;
  platform::TUdpSocket FSocket;
  platform::TUdpAddress FManager;
  std::unique_ptr<QObject> FContext;  // the receiver of the socket's posts; deleted first
  QTimer* FAnswerTimer = nullptr;
  QTimer* FChangeTimer = nullptr;
  bool FWelcomed = false;
  bool FOnOwn = false;
  bool FDirty = false;
  bool FGuiShown = false;
  bool FShowWanted = false;  // asked before anything was open
  QByteArray FSaved;         // the fingerprint of what the folder holds
  std::unique_ptr<TProgram> FProgram;
};

}  // namespace app
