/*
 * Joins OSC over UDP to the program in both directions. Incoming datagrams go through Received
 * into FInput on the socket's thread; the controls post their work to FContext, so touches, gain,
 * settings and the instrument list are handled on the user-interface thread, in the order posted.
 * Outgoing notes reach FOutput as an echo of FParts.Notes and leave through a second socket.
 * Choose takes a new choice, redoes the direction that changed or failed before, and returns
 * sentences that tell the result.
 */
#include "app/osc_control.h"

#include <QMetaObject>
#include <cmath>
#include <cstdio>

#include "engine/engine.h"
#include "engine/note_sink.h"
#include "mainwindow/main_window.h"
#include "mainwindow/touch_contacts.h"
#include "mainwindow/volume_bar.h"
#include "settings/settings_store.h"

namespace app {

namespace {
// The tee's echo slot of the OSC target; the MIDI output has slot 0.
constexpr int TargetSlot = 1;
}  // namespace

TOscControl::TOscControl(TOscParts Parts, osc::TOscInput::TLog Log)
    : FParts(Parts),
      FLog(Log ? std::move(Log)
               : [](const std::string& Line) { std::fprintf(stderr, "harmoven-synth: OSC: %s\n", Line.c_str()); }),
      FContext(std::make_unique<QObject>()),
      FInput(Parts.EngineNotes, *this, *this, FLog) {}

TOscControl::~TOscControl() {
  // The socket's thread ends first; then nothing more is posted, and what
  // was posted goes with its receiver.
  FSocket.Close();
  FContext.reset();
  // Keys and touches still held by remote senders are let go here, since no message can release
  // them any more.
  FInput.ReleaseKeys();
  FParts.Notes.SetEcho(nullptr, TargetSlot);
  for (const int32_t id : FTouches) FParts.Main.PlayRemote(id, 0, 0, mainwindow::TContact::Up);
}

// Called from the socket's thread as well as the user-interface thread, so a log passed to the
// constructor must stand calls from both.
void TOscControl::Say(const std::string& Line) { FLog(Line); }

void TOscControl::Post(std::function<void()> Do) {
  QMetaObject::invokeMethod(FContext.get(), std::move(Do), Qt::QueuedConnection);
}

void TOscControl::Received(const uint8_t* Bytes, std::size_t Size, const platform::TUdpAddress& From) {
  // "The local network" is what it says: never a sender from the internet.
  if (!From.LocalNetwork()) {
    // exchange returns the old value, so only the first stranger is reported, however many
    // datagrams follow.
    if (!FSaidStranger.exchange(true))
      Say("ignoring datagrams from " + From.Host() +
          ", which is not on this computer or the local network; further ones are ignored without a word");
    return;
  }
  FInput.Packet(Bytes, Size);
}

QString TOscControl::Choose(const settings::TOscChoice& Choice) {
  const settings::TOscChoice before = FChoice;
  FChoice = Choice;
  QStringList said;
  // A direction with an unchanged choice is left alone, so held keys and the open port survive a
  // change of the other. One that failed is tried again even with the same choice, for instance
  // when the port has become free.
  if (Choice.Port != before.Port || Choice.Network != before.Network || !FListeningAsChosen) said << Listen();
  if (Choice.Target != before.Target || (!Choice.Target.empty() && !FOutput)) said << Target();
  // A null QString equals an empty one, so this drops empty answers before they are joined with
  // spaces.
  said.removeAll(QString());
  return said.join(QStringLiteral(" "));
}

QString TOscControl::Listen() {
  FSocket.Close();
  // A key held through the old port would sound on, as its release can no longer arrive there.
  FInput.ReleaseKeys();
  FListeningAsChosen = true;
  if (FChoice.Port == 0) return QStringLiteral("Not listening.");
  const char* host = FChoice.Network ? "0.0.0.0" : "127.0.0.1";
  const platform::TStatus opened =
      FSocket.Open(host, FChoice.Port, [this](const uint8_t* Bytes, std::size_t Size, const platform::TUdpAddress& From) {
        Received(Bytes, Size, From);
      });
  if (!opened) {
    FListeningAsChosen = false;
    Say(opened.Reason());
    QString why = QString::fromStdString(opened.Reason());
    if (!why.isEmpty()) why[0] = why[0].toUpper();
    return why + QStringLiteral(".");
  }
  const std::string where = std::string(host) + ":" + std::to_string(FSocket.Port());
  Say("listening on " + where + (FChoice.Network ? " (the local network)" : " (this computer only)"));
  return QStringLiteral("Listening on ") + QString::fromStdString(where) +
         (FChoice.Network ? QStringLiteral(", the local network.") : QStringLiteral(", this computer only."));
}

QString TOscControl::Target() {
  // The echo is taken off before FOutput is deleted, or the notes would still be sent to an object
  // that is gone.
  FParts.Notes.SetEcho(nullptr, TargetSlot);
  FOutput.reset();
  FSendSocket.Close();
  // A new target gets its own first report of a failed send.
  FSaidSendFailed = false;
  if (FChoice.Target.empty()) return QStringLiteral("The notes go nowhere.");
  std::string host;
  int port = 0;
  platform::TStatus found = platform::SplitHostPort(FChoice.Target, host, port)
                                ? platform::ResolveUdp(host, port, FTargetAddress)
                                : platform::TStatus::Failure("\"" + FChoice.Target + "\" is not HOST:PORT");
  if (found) {
    const bool v6 = FTargetAddress.Storage.ss_family == AF_INET6;
    // Port 0 lets the system choose one, and no handler is given because this socket only sends.
    found = FSendSocket.Open(v6 ? "::" : "0.0.0.0", 0, nullptr);
  }
  if (!found) {
    Say("the notes are sent nowhere: " + found.Reason());
    return QStringLiteral("The notes go nowhere: ") + QString::fromStdString(found.Reason()) +
           QStringLiteral(".");
  }
  FOutput = std::make_unique<osc::TOscOutput>([this](const std::vector<uint8_t>& Datagram) {
    if (const platform::TStatus sent = FSendSocket.SendTo(FTargetAddress, Datagram.data(), Datagram.size());
        !sent && !FSaidSendFailed) {
      FSaidSendFailed = true;
      Say(sent.Reason() + "; further failures are not said");
    }
  });
  FParts.Notes.SetEcho(FOutput.get(), TargetSlot);
  Say("sending the notes to " + FTargetAddress.Host() + ":" + std::to_string(FTargetAddress.Port()));
  return QStringLiteral("The notes go to ") + QString::fromStdString(FChoice.Target) + QStringLiteral(".");
}

// ---- The address space's controls, on the socket's thread ----------------

void TOscControl::Touch(int32_t Id, double X, double Y) {
  Post([this, Id, X, Y] {
    // FTouches is used in posted work and in the destructor, not on the socket's thread, and so
    // has no lock. A known id moves; an unknown one is a new finger.
    if (FTouches.count(Id)) {
      FParts.Main.PlayRemote(Id, X, Y, mainwindow::TContact::Moved);
      return;
    }
    // Ten fingers at most, as on a touch screen.
    if (FTouches.size() >= static_cast<std::size_t>(mainwindow::MaxContacts)) {
      if (!FSaidTooMany) Say("ignoring a finger beyond the ten that play; further ones are ignored without a word");
      FSaidTooMany = true;
      return;
    }
    // Only a touch that the window accepted is remembered. After a refusal the next message with
    // the same id is tried as a new touch, and its release does nothing.
    if (FParts.Main.PlayRemote(Id, X, Y, mainwindow::TContact::Down)) FTouches.insert(Id);
  });
}

void TOscControl::Release(int32_t Id) {
  Post([this, Id] {
    if (FTouches.erase(Id)) FParts.Main.PlayRemote(Id, 0, 0, mainwindow::TContact::Up);
  });
}

void TOscControl::SetVolume(double Value) {
  // The value is a share of the bar's length, rounded to a whole position: 0.5 gives half of
  // FullPosition, and PositionGain turns that into the gain.
  Post([this, Value] {
    // As a drag on the volume bar would set it; the bar follows at its next tick.
    const int position = static_cast<int>(std::lround(Value * volumebar::FullPosition));
    FParts.Engine.SetMasterGain(volumebar::PositionGain(position));
  });
}

void TOscControl::SetAttack(int Blocks) {
  Post([this, Blocks] { FParts.Settings.SetPosition(settings::AttackTime, Blocks); });
}

void TOscControl::SetRelease(int Blocks) {
  Post([this, Blocks] { FParts.Settings.SetPosition(settings::ReleaseTime, Blocks); });
}

// True means there is no list and the request must be dropped. Callers ask from inside the posted
// work, so FInstruments and FSaidNoList are read on the user-interface thread, right before use.
bool TOscControl::NoInstrumentList() {
  if (FInstruments) return false;
  if (!FSaidNoList)
    Say("no instrument list: /harmoven/instrument/... is ignored; further ones are ignored without a word");
  FSaidNoList = true;
  return true;
}

void TOscControl::Next() {
  Post([this] {
    if (!NoInstrumentList()) FInstruments->Next();
  });
}

void TOscControl::Previous() {
  Post([this] {
    if (!NoInstrumentList()) FInstruments->Previous();
  });
}

void TOscControl::SelectByName(const std::string& Name) {
  Post([this, Name] {
    if (!NoInstrumentList()) FInstruments->SelectByName(Name);
  });
}

void TOscControl::SelectByIndex(int Index) {
  Post([this, Index] {
    if (!NoInstrumentList()) FInstruments->SelectByIndex(Index);
  });
}

}  // namespace app
