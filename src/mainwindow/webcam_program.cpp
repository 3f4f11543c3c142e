/*
 * Joins the webcam parts to the main and settings windows through one object, gProgram, which
 * lives from SetupWebcam to FreeWebcam. A static initialiser puts the entry points into WebcamOps.
 * Frames go from the capture to the tracker, whose messages are queued to the GUI thread and reach
 * TWebcamNotes through HandleMessage. Repaints pass TPaintWatch first, and PaintMarker then draws
 * on the finished surface. The notes object owns the marker flag, and the main window holds a copy
 * that is refreshed after each message and paint.
 */
#include "mainwindow/webcam_program.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QSignalBlocker>
#include <utility>

#include "mainwindow/form_harmoven_synth.h"
#include "mainwindow/program.h"
#include "settings/form_settings.h"
#include "mainwindow/widgets.h"
#include "platform/qt_video_capture.h"
#include "platform/thread.h"
#include "settings/form_settings.h"

namespace webcam {
namespace {

// A static inside the function is built at first use, so the factory is ready even if another
// static initialiser sets it.
TVideoCaptureFactory& CaptureFactory() {
  static TVideoCaptureFactory factory;
  return factory;
}

// The settings window's input list (now the cameras), format list and status
// bar. Selections by code leave the lists' handlers alone.
class TSettingsLists final : public TWebcamLists {
 public:
  void AddCamera(const std::string& Name) override {
    if (FormSettings) FormSettings->ComboBoxInput->addItem(QString::fromStdString(Name));
  }
  // Without a settings window the count is 0, so set-up stops as if there were no camera.
  int CameraCount() const override { return FormSettings ? FormSettings->ComboBoxInput->count() : 0; }
  void SelectCamera(int Index) override {
    if (!FormSettings) return;
    // Changing the index would signal the list's handler; the blocker holds the signals back until
    // the function returns.
    QSignalBlocker quiet(FormSettings->ComboBoxInput);
    FormSettings->ComboBoxInput->setCurrentIndex(Index);
  }
  void ClearFormats() override {
    if (!FormSettings) return;
    QSignalBlocker quiet(FormSettings->VideoFormats);
    FormSettings->VideoFormats->clear();
  }
  void AddFormat(const std::string& Text) override {
    if (!FormSettings) return;
    // The first item added to an empty combo box becomes current by itself, which is a change of
    // index too, so adding is silenced as well.
    QSignalBlocker quiet(FormSettings->VideoFormats);
    FormSettings->VideoFormats->addItem(QString::fromStdString(Text));
  }
  int FormatCount() const override { return FormSettings ? FormSettings->VideoFormats->count() : 0; }
  void SelectFormat(int Index) override {
    if (!FormSettings) return;
    QSignalBlocker quiet(FormSettings->VideoFormats);
    FormSettings->VideoFormats->setCurrentIndex(Index);
  }
  int SelectedFormat() const override { return FormSettings ? FormSettings->VideoFormats->currentIndex() : -1; }
  void ShowStatus(const QString& Text) override {
    if (FormSettings) FormSettings->StatusBar1->SetSimpleText(Text);
  }
};

class TMainWindowView final : public TWebcamView {
 public:
  explicit TMainWindowView(TFormHarmovenSynth* Form) : FForm(Form) {}
  void SetStatusText(const QString& Text) override { FForm->StatusBar1->SetSimpleText(Text); }
  int32_t NextNoteId() override { return ++NoteIdCounter; }
  int ClientWidth() const override { return FForm->width(); }
  int ToolbarHeight() const override { return FForm->Panel1->height(); }
  int StatusBarTop() const override { return FForm->StatusBar1->y(); }
  // Qt merges updates made before the next paint, so a move's erased and newly drawn areas are
  // normally painted together.
  void Invalidate(const QRect& Area) override { FForm->update(Area); }

 private:
  TFormHarmovenSynth* FForm;
};

// Tells the marker about every repaint of the main window before it happens.
class TPaintWatch final : public QObject {
 public:
  explicit TPaintWatch(TWebcamNotes& Notes) : FNotes(Notes) {}
  bool eventFilter(QObject*, QEvent* Event) override {
    // An event filter runs before the window's own handler, so the marker's state is settled by
    // the time PaintMarker is called.
    if (Event->type() == QEvent::Paint) FNotes.SurfacePainting(static_cast<QPaintEvent*>(Event)->region());
    // False lets the event go on to the window; true would swallow it and nothing would be
    // painted.
    return false;
  }

 private:
  TWebcamNotes& FNotes;
};

// Between stopping and starting the capture. User input waits until the
// capture is up again, so a click cannot start or stop it half way.
void Settle() {
  platform::SleepMilliseconds(100);
  // Tracker messages still queued from the stopped capture are delivered here, before the new one
  // starts.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  platform::SleepMilliseconds(100);
}

struct TWebcamProgram {
  explicit TWebcamProgram(TFormHarmovenSynth* Form)
      : Capture(CaptureFactory() ? CaptureFactory()() : std::make_unique<platform::TQtVideoCapture>()),
        View(Form),
        // The capture thread posts; the GUI thread handles the messages in
        // their order. The capture stops before the main window goes; a
        // message still queued then is dropped with the window.
        Tracker([Form](TWebcamMessage Message) {
          // The lambda holds only the message, not this object, so it can wait in the queue after
          // the object is freed.
          QMetaObject::invokeMethod(Form, [Message] { HandleMessage(Message); }, Qt::QueuedConnection);
        }),
        Notes(Tracker, View, Form->Engine()),
        Control(*Capture, Lists,
                [this](const platform::TVideoFrame& Frame) { Tracker.vSampleGrabberBuffer(Frame); }, Settle),
        Watch(Notes) {}

  static void HandleMessage(TWebcamMessage Message);

  // The order of these members matters. They are built from top to bottom, and Notes, Control and
  // Watch keep references to members above them. They are destroyed from bottom to top, so Tracker
  // goes before Capture, and the capture must already be stopped by then.
  std::unique_ptr<platform::TVideoCapture> Capture;
  TSettingsLists Lists;
  TMainWindowView View;
  TWebcamTracker Tracker;
  TWebcamNotes Notes;
  TWebcamControl Control;
  TPaintWatch Watch;
};

std::unique_ptr<TWebcamProgram> gProgram;

void TWebcamProgram::HandleMessage(TWebcamMessage Message) {
  // A message queued before FreeWebcam may arrive after it and is then dropped.
  if (!gProgram || !FormHarmovenSynth) return;
  // Fetched for each message, because the main window's echo may have changed since the last one.
  gProgram->Notes.NoteEcho = FormHarmovenSynth->NoteEcho;
  gProgram->Notes.WndProc(Message);
  FormHarmovenSynth->WebcamMarkerDrawn = gProgram->Notes.WebcamMarkerDrawn;
}

void SetupWebcam() {
  // A second call changes nothing, so the cameras are not listed twice.
  if (gProgram || !FormHarmovenSynth) return;
  gProgram = std::make_unique<TWebcamProgram>(FormHarmovenSynth);
  FormHarmovenSynth->installEventFilter(&gProgram->Watch);
  // This opens the first camera but does not start it; frames come after StartCapture.
  gProgram->Control.SetupWebcam();
}

void FreeWebcam() {
  if (!gProgram) return;
  // Stopping comes first, since the frame handler uses the tracker that reset() destroys.
  gProgram->Control.StopCapture();
  if (FormHarmovenSynth) FormHarmovenSynth->removeEventFilter(&gProgram->Watch);
  gProgram.reset();
}

void PaintMarker(QPainter& Canvas) {
  if (!gProgram || !FormHarmovenSynth) return;
  gProgram->Notes.PaintMarker(Canvas);
  // The surface's paint has just cleared the flag; the marker survives a
  // repaint it asked for itself.
  FormHarmovenSynth->WebcamMarkerDrawn = gProgram->Notes.WebcamMarkerDrawn;
}

// The initialiser's work is its side effect, filling the table at program start; the value itself
// is not read.
[[maybe_unused]] const bool gInstalled = [] {
  TWebcamOps& ops = WebcamOps();
  ops.SetupWebcam = SetupWebcam;
  // The operations can be called before the webcam is chosen, so each checks gProgram and
  // otherwise does nothing.
  ops.SelectWebcam = [](int Index) {
    if (gProgram) gProgram->Control.SelectWebcam(Index);
  };
  ops.StartCapture = [] {
    if (gProgram) gProgram->Control.StartCapture();
  };
  ops.StopCapture = [] {
    if (gProgram) gProgram->Control.StopCapture();
  };
  ops.RestartCapture = [] {
    if (gProgram) gProgram->Control.RestartCapture();
  };
  ops.FreeWebcam = FreeWebcam;
  ops.PaintMarker = PaintMarker;
  return true;
}();

}  // namespace

void SetVideoCaptureFactory(TVideoCaptureFactory Factory) { CaptureFactory() = std::move(Factory); }

// These pointers lead into gProgram and are valid only until FreeWebcam.
TWebcamTracker* ProgramTracker() { return gProgram ? &gProgram->Tracker : nullptr; }
TWebcamNotes* ProgramNotes() { return gProgram ? &gProgram->Notes : nullptr; }
TWebcamControl* ProgramControl() { return gProgram ? &gProgram->Control : nullptr; }

}  // namespace webcam
