#pragma once
// The program's OSC: the socket it listens on (this computer only, or the
// local network), the address space's checked messages played or handed to
// the user-interface thread, and the notes sent on to a target for another
// program to follow. Made, changed and destroyed on the user-interface
// thread; the socket's thread only decodes, queues notes to the engine and
// posts the rest.
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "midi/midi_input.h"
#include "osc/osc_input.h"
#include "osc/osc_output.h"
#include "platform/udp_socket.h"
#include "settings/osc_choice.h"

namespace waves {
class TEngine;
class TNoteSink;
class TNoteTee;
}  // namespace waves
namespace settings {
class TSettings;
}
namespace mainwindow {
class TMainWindow;
}

namespace app {

struct TOscParts {
  waves::TEngine& Engine;          // the volume
  waves::TNoteSink& EngineNotes;   // where the keys' notes go, as MIDI's do
  waves::TNoteTee& Notes;          // the surface's notes, whose echo the target is
  settings::TSettings& Settings;   // the attack and release times
  mainwindow::TMainWindow& Main;   // the surface the network's fingers play
};

class TOscControl final : private osc::TControls, private osc::TInstrumentChoice {
 public:
  // Log: where the one line per kind of fault goes; empty: standard error.
  explicit TOscControl(TOscParts Parts, osc::TOscInput::TLog Log = {});
  ~TOscControl() override;
  TOscControl(const TOscControl&) = delete;
  TOscControl& operator=(const TOscControl&) = delete;

  // Listens and sends as Choice says, from now on; what changed and what
  // could not be done, in words for the settings window's status bar. A
  // port that cannot be opened leaves the program not listening, a target
  // that cannot be found sends nowhere; the choice is kept either way.
  QString Choose(const settings::TOscChoice& Choice);
  const settings::TOscChoice& Choice() const { return FChoice; }
  // The port listened on; 0 while not listening.
  int ListeningPort() const { return FSocket.Port(); }

  // What the keys play (the tuning's pitches); any thread.
  void SetKeyPitches(const midi::TMidiInput::TKeyPitches& Pitches) { FInput.SetKeyPitches(Pitches); }

  // The instrument browser that next, previous and select steer; until one
  // is set those messages are said once and ignored.
  void SetInstruments(osc::TInstrumentChoice* Instruments) { FInstruments = Instruments; }

 private:
  // osc::TControls and osc::TInstrumentChoice, on the socket's thread.
  void Touch(int32_t Id, double X, double Y) override;
  void Release(int32_t Id) override;
  void SetVolume(double Value) override;
  void SetAttack(int Blocks) override;
  void SetRelease(int Blocks) override;
  void Next() override;
  void Previous() override;
  void SelectByName(const std::string& Name) override;
  void SelectByIndex(int Index) override;

  // Runs Do on the user-interface thread, unless this is gone by then.
  void Post(std::function<void()> Do);
  void Received(const uint8_t* Bytes, std::size_t Size, const platform::TUdpAddress& From);
  void Say(const std::string& Line);
  bool NoInstrumentList();
  QString Listen();
  QString Target();

  TOscParts FParts;
  osc::TOscInput::TLog FLog;
  settings::TOscChoice FChoice;
  bool FListeningAsChosen = false;
  // The receiver of the posted calls: deleted first, so none runs on a
  // program that is going.
  std::unique_ptr<QObject> FContext;
  osc::TOscInput FInput;
  platform::TUdpSocket FSocket;
  platform::TUdpSocket FSendSocket;
  platform::TUdpAddress FTargetAddress;
  std::unique_ptr<osc::TOscOutput> FOutput;
  osc::TInstrumentChoice* FInstruments = nullptr;
  // The network's fingers that play, by the sender's id (user-interface thread).
  std::set<int32_t> FTouches;
  bool FSaidTooMany = false;
  bool FSaidNoList = false;
  std::atomic<bool> FSaidStranger{false};
  bool FSaidSendFailed = false;
};

}  // namespace app
