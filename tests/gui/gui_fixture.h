#pragma once
// The whole program on the offscreen platform, a fresh one for each test,
// its stream opening a stepped virtual device (or none).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>
#include <cmath>
#include <functional>
#include <span>
#include <ostream>
#include <memory>

#include "app/program.h"
#include "app/session.h"
#include "app/webcam_input.h"
#include "engine/engine.h"
#include "instrumentwindow/instrument_window.h"
#include "mainwindow/main_window.h"
#include "platform/virtual_audio_device.h"
#include "settings/settings_store.h"
#include "settingswindow/settings_window.h"
#include "widgets/widgets.h"

// Readable QStrings in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace guitest {

// The program of the running test (null between tests) and its parts.
inline app::TProgram* Program = nullptr;
inline mainwindow::TMainWindow* MainWindow() { return &Program->MainWindow(); }
inline settingswindow::TSettingsWindow* SettingsWindow() { return &Program->SettingsWindow(); }
inline instrumentwindow::TInstrumentWindow* InstrumentWindow() { return &Program->InstrumentWindow(); }
inline waves::TEngine& Engine() { return Program->Engine(); }
inline settings::TSettings& Settings() { return Program->Settings(); }
inline settings::TInputState& Input() { return Program->Input(); }

// The stream's device, kept by the test: the stream owns a handle that
// forwards to it, so the test can still look at it after a stop.
class TDeviceHandle final : public platform::TAudioDevice {
 public:
  explicit TDeviceHandle(std::shared_ptr<platform::TVirtualAudioDevice> Device) : FDevice(std::move(Device)) {}
  platform::TStatus Open(platform::TPullProc Proc, void* User, unsigned Frames, unsigned Periods) override {
    return FDevice->Open(Proc, User, Frames, Periods);
  }
  void Close() override { FDevice->Close(); }
  bool PullsByItself() const override { return FDevice->PullsByItself(); }
  std::string SystemName() const override { return FDevice->SystemName(); }

 private:
  std::shared_ptr<platform::TVirtualAudioDevice> FDevice;
};

// A program whose stream plays on virtual devices made with Options; once
// the stream has given one up, the next plays as "Next System".
inline std::unique_ptr<app::TProgram> MakeProgram(const platform::TVirtualAudioDevice::TOptions* Options,
                                                  std::shared_ptr<platform::TVirtualAudioDevice>* Device,
                                                  app::TProgramOptions More = {}) {
  More.AudioDevices = [Options, Device](const std::vector<std::string>& Failed) {
    platform::TVirtualAudioDevice::TOptions options = *Options;
    if (!Failed.empty()) {
      options.PullFrames = UINT64_MAX;
      options.Name = "Next System";
    }
    auto made = std::make_shared<platform::TVirtualAudioDevice>(options);
    if (Device) *Device = made;
    return std::make_unique<TDeviceHandle>(made);
  };
  return std::make_unique<app::TProgram>(std::move(More));
}

// Runs Answer on the next modal window to appear (a message box or a file
// dialog), from inside its own event loop.
inline void WhenModal(std::function<void(QWidget*)> Answer) {
  auto tries = std::make_shared<int>(0);
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [Answer, tries, poll] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      Answer(modal);
    } else if (++*tries < 500) {
      QTimer::singleShot(10, *poll);
    } else {
      ADD_FAILURE() << "no modal window appeared";
    }
  };
  QTimer::singleShot(0, *poll);
}

// Answers the next message box with Button and keeps its text.
inline void AnswerMessageBox(QMessageBox::StandardButton Button, QString* Text = nullptr) {
  WhenModal([Button, Text](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr) << "the modal window is not a message box";
    if (Text) *Text = box->text();
    box->button(Button)->click();
  });
}

// The voices after the notes played so far have reached them: the tests
// look between blocks, where the sound thread takes the queued notes in.
inline waves::TVoice* Voices() {
  Engine().ApplyPendingNotes();
  return Engine().Voices();
}

// The first voice that holds Id in a sounding state, or null.
inline const waves::TVoice* SoundingVoice(int32_t Id) {
  waves::TVoice* voices = Voices();
  for (int i = 0; i < waves::VoiceCount; ++i)
    if (voices[i].Id == Id && (voices[i].State == waves::vsRamp || voices[i].State == waves::vsHold)) return &voices[i];
  return nullptr;
}

inline int SoundingVoices() {
  waves::TVoice* voices = Voices();
  int n = 0;
  for (int i = 0; i < waves::VoiceCount; ++i) n += voices[i].State == waves::vsRamp || voices[i].State == waves::vsHold;
  return n;
}

inline QString Status() { return MainWindow()->StatusBar->SimpleText(); }

// The loudness (RMS) of what a held note sounds like now: the stepped device
// plays 40 periods, past a glide to a change, and the last 16 are measured.
inline double HeldLevel(platform::TVirtualAudioDevice& Device) {
  for (int k = 0; k < 40; ++k) EXPECT_TRUE(Device.Step());
  const auto played = Device.Played();
  double sum = 0;
  std::size_t n = 0;
  for (std::size_t p = played.size() - 16; p < played.size(); ++p)
    for (int16_t v : played[p]) sum += static_cast<double>(v) * v, ++n;
  return std::sqrt(sum / static_cast<double>(n));
}

// The main window as it stands on the screen: what its last paints left,
// without painting it again (grab() would paint it afresh, whether or not the
// program asked for a repaint).
inline QImage Screen() { return MainWindow()->screen()->grabWindow(MainWindow()->winId()).toImage(); }

// Waiting on the event loop: QTest::qWaitFor inside a GoogleTest assertion.
// (Qt's QTRY_ and QVERIFY macros report to QtTest's own log, which a
// GoogleTest binary never reads: a failed one would pass.)

// Lets the GUI thread handle what is posted to it, repaints included.
inline void Pump() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// Waits until the main window is active and has painted all that is
// pending: its activation repaints it whole (the palette changes), which
// would hide whether the program asked for a repaint itself.
inline bool Still() {
  if (!QTest::qWaitForWindowActive(MainWindow())) return false;
  Pump();
  return true;
}

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FProgram = MakeProgram(&FOptions, &FDevice, FMore);
    Program = FProgram.get();
    MainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainWindow()));
    ASSERT_EQ(MainWindow()->width(), 1300);
    ASSERT_EQ(MainWindow()->height(), 704);
  }
  void TearDown() override {
    FProgram.reset();
    Program = nullptr;
  }

  // A note at full volume lands in a voice at MasterGain; mouse and touch
  // tests play with Play pressed.
  void Play() { MainWindow()->Play(); }

  // The program ends and starts again, as a player quits and starts it.
  void Restart() {
    FProgram.reset();
    FProgram = MakeProgram(&FOptions, &FDevice, FMore);
    Program = FProgram.get();
  }

  std::unique_ptr<app::TProgram> FProgram;
  app::TProgramOptions FMore;  // besides the sound device

  platform::TVirtualAudioDevice::TOptions FOptions;
  std::shared_ptr<platform::TVirtualAudioDevice> FDevice;
};

}  // namespace guitest
