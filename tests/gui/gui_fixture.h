#pragma once
// The whole program's windows on the offscreen platform, a fresh engine for
// each test, and AudioStart opening a stepped virtual device (or none).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <span>
#include <ostream>
#include <memory>

#include "engine/engine.h"
#include "instrument/form_instrument.h"
#include "mainwindow/form_harmoven_synth.h"
#include "mainwindow/program.h"
#include "mainwindow/widgets.h"
#include "platform/virtual_audio_device.h"
#include "settings/form_settings.h"
#include "settings/settings_store.h"

// Readable QStrings in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace guitest {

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
  ProgramEngine().ApplyPendingNotes();
  return ProgramEngine().Voices();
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

inline QString Status() { return FormHarmovenSynth->StatusBar1->SimpleText(); }

// The main window as it stands on the screen: what its last paints left,
// without painting it again (grab() would paint it afresh, whether or not the
// program asked for a repaint).
inline QImage Screen() {
  return FormHarmovenSynth->screen()->grabWindow(FormHarmovenSynth->winId()).toImage();
}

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
  if (!QTest::qWaitForWindowActive(FormHarmovenSynth)) return false;
  Pump();
  return true;
}

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::ResetDefaults();
    platform::SetAudioDeviceFactory([this] {
      FDevice = std::make_shared<platform::TVirtualAudioDevice>(FOptions);
      return FDevice;
    });
    CreateForms();
    FormHarmovenSynth->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FormHarmovenSynth));
    ASSERT_EQ(FormHarmovenSynth->width(), 1300);
    ASSERT_EQ(FormHarmovenSynth->height(), 704);
  }
  void TearDown() override {
    DestroyForms();
    platform::SetAudioDeviceFactory({});
  }

  // A note at full volume lands in a voice at MasterGain; mouse and touch
  // tests play with Play pressed.
  void Play() { FormHarmovenSynth->btnPlayClick(); }

  platform::TVirtualAudioDevice::TOptions FOptions;
  std::shared_ptr<platform::TVirtualAudioDevice> FDevice;
};

}  // namespace guitest
