#include "editor/editor.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <cmath>
#include <cstring>

#include "app/webcam_input.h"
#include "browser/instrument_browser.h"
#include "editor/plugin_instrument.h"
#include "editor/plugin_link.h"
#include "editor/plugin_tuning.h"
#include "engine/note_sink.h"
#include "instrument/instrument_file.h"
#include "instrumentwindow/instrument_window.h"
#include "lv2/uris.h"
#include "mainwindow/main_window.h"
#include "midi/mpe_output.h"
#include "platform/user_folders.h"
#include "settingswindow/settings_window.h"
#include "widgets/widgets.h"

namespace editor {

namespace {

// Closing the surface's window closes the editor: it hides, and the host
// hears that its window was closed.
class TCloseWatch final : public QObject {
 public:
  explicit TCloseWatch(std::function<void()> Closed) : FClosed(std::move(Closed)) {}

 protected:
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == QEvent::Close) FClosed();
    return false;
  }

 private:
  std::function<void()> FClosed;
};

int PositionOfMilliseconds(float Milliseconds) {
  return static_cast<int>(std::lround(static_cast<double>(Milliseconds) / hmvlv2::BlockMilliseconds));
}

}  // namespace

TEditor::TEditor(std::unique_ptr<TPluginLink> Link, const QString& Title) : FLink(std::move(Link)) {
  TPluginLink& link = *FLink;
  FInstrument = std::make_unique<TPluginInstrument>(link, FSettings);
  // The surface's notes as MPE, which the plugin's MIDI layer plays with
  // each note's own bend and pressure; the zone is announced first.
  FNotes = std::make_unique<midi::TMpeOutput>(
      [&link](const uint8_t* Bytes, std::size_t Count) { link.WriteMidi(Bytes, Count); });
  FPluginTuning = std::make_unique<TPluginTuning>(link, FTuning, *FNotes, FFromPlugin);

  FMainWindow = new mainwindow::TMainWindow({*FInstrument, nullptr, FSettings, FInput, *FNotes, FTuning});
  FSettingsWindow = new settingswindow::TSettingsWindow(
      {FSettings, FInput, *FInstrument, nullptr, nullptr, FTuning, *FNotes, [] { return 1; }});
  FInstrumentWindow = new instrumentwindow::TInstrumentWindow(*FInstrument, FSettings);
  mainwindow::TMainWindow* main = FMainWindow;
  instrumentwindow::TInstrumentWindow* instrumentWindow = FInstrumentWindow;
  if (!Title.isEmpty()) main->setWindowTitle(main->windowTitle() + QStringLiteral(": ") + Title);
  main->SetCompanionWindows(FSettingsWindow, instrumentWindow);
  // The webcam and a video file in a camera's place, as in the program; the
  // host always plays, so a source plays once it is chosen, and stops when
  // another input is.
  app::TWebcamInput::Connect(*FSettingsWindow, FWebcam, [this] { SetupWebcam(); });
  FSettingsWindow->RangeChanged = [main] { main->update(); };
  FSettingsWindow->NoiseReduced = [instrumentWindow] { instrumentWindow->SpectrumChanged(); };

  // The instruments to browse, the program's list: found from the bundle as
  // the plugin finds them, so that the plugin's MIDI program N is entry N
  // here too. The favourites are the program's own. A choice is the
  // plugin's at once, held notes gliding to it, and the session keeps it.
  FBrowser = new browser::TInstrumentBrowser(
      instrument::BrowseFolders(
          platform::BundledInstrumentsPath(QDir::fromNativeSeparators(QCoreApplication::applicationDirPath()).toStdString()),
          platform::HarmovenSynthPath()),
      [this](const std::string& Path) -> platform::TStatus {
        const platform::TStatus loaded =
            FInstrumentWindow->ImportFile(QDir::toNativeSeparators(QString::fromStdString(Path)), true);
        if (!loaded) return loaded;
        FInstrument->SendWhole();
        FMainWindow->StatusBar->SetSimpleText(FInstrumentWindow->StatusBar->SimpleText());
        return {};
      },
      {QStringLiteral("browser/favourites"), QStringLiteral("harmoven-synth")});
  FBrowser->BecomeToolWindow();
  browser::TInstrumentBrowser* browserWindow = FBrowser;
  main->SetBrowserWindow(browserWindow);
  main->StepInstrument = [browserWindow](int Step) {
    browserWindow->Rescan();
    browserWindow->Step(Step);
  };
  instrumentWindow->Loaded = [browserWindow](const QString& File) {
    browserWindow->ShowPlaying(QDir::fromNativeSeparators(File).toStdString());
  };

  FSettingsWindow->setAttribute(Qt::WA_QuitOnClose, false);
  instrumentWindow->setAttribute(Qt::WA_QuitOnClose, false);
  main->setAttribute(Qt::WA_QuitOnClose, false);
  auto* watch = new TCloseWatch([this] {
    Hide();
    FLink->TellClosed();
  });
  watch->setParent(main);
  main->installEventFilter(watch);

  FSettingsListener = FSettings.AddListener([this](settings::TSettingId Id) { SettingChanged(Id); });
  FToneRangeListener = FSettings.AddToneRangeListener([this] {
    if (!FFromPlugin) FInstrument->Changed();
  });
  link.OnNotify = [this](const LV2_Atom* Atom) { Notified(Atom); };
  link.OnControl = [this](uint32_t Port, float Value) { Control(Port, Value); };
  link.OnShow = [this] { Show(); };
  link.OnHide = [this] { Hide(); };
  link.OnEnd = [] { QCoreApplication::quit(); };
  link.AskAll();
}

TEditor::~TEditor() {
  FWebcam.reset();
  FSettings.RemoveListener(FSettingsListener);
  FSettings.RemoveListener(FToneRangeListener);
  delete FBrowser;
  delete FInstrumentWindow;
  delete FSettingsWindow;
  delete FMainWindow;
  FPluginTuning.reset();
  FNotes.reset();  // its last notes off go out through the link
}

bool TEditor::HeardTuning() const { return FPluginTuning->Heard(); }

void TEditor::Show() {
  // The capture a hide stopped plays again.
  if (FWebcam && FInput.WebcamActive && !FWebcam->Control().Capturing()) FWebcam->StartCapture();
  FMainWindow->show();
  FMainWindow->raise();
  FMainWindow->activateWindow();
}

void TEditor::Hide() {
  FInstrumentWindow->LeaveTools();
  FMainWindow->ReleaseKeys();
  if (FWebcam) FWebcam->StopCapture();
  FNotes->ReleaseAll();
  FInstrument->SendWhole();
  FBrowser->hide();
  FInstrumentWindow->hide();
  FSettingsWindow->hide();
  FMainWindow->hide();
}

void TEditor::SetupWebcam() {
  if (FWebcam) return;
  FWebcam = std::make_unique<app::TWebcamInput>(*FMainWindow, *FSettingsWindow, FSettings, nullptr);
  // Listing is not choosing: a source plays once the player picks it.
  FWebcam->Setup();
}

void TEditor::SettingChanged(settings::TSettingId Id) {
  if (FFromPlugin) return;
  // The attack and the release are the plugin's ports.
  if (Id == settings::AttackTime)
    FLink->WritePort(hmvlv2::PortAttack,
                     static_cast<float>(FSettings.Position(Id) * hmvlv2::BlockMilliseconds));
  if (Id == settings::ReleaseTime)
    FLink->WritePort(hmvlv2::PortRelease,
                     static_cast<float>(FSettings.Position(Id) * hmvlv2::BlockMilliseconds));
  FInstrument->Changed();
}

void TEditor::Control(uint32_t Port, float Value) {
  if (!std::isfinite(Value)) return;
  FFromPlugin = true;
  if (Port == hmvlv2::PortAttack) FSettings.SetPosition(settings::AttackTime, PositionOfMilliseconds(Value));
  if (Port == hmvlv2::PortRelease) FSettings.SetPosition(settings::ReleaseTime, PositionOfMilliseconds(Value));
  if (Port == hmvlv2::PortTuning) FTuning.SetA4Hz(Value);
  FFromPlugin = false;
}

void TEditor::Notified(const LV2_Atom* Atom) {
  TPluginLink& link = *FLink;
  if (Atom->type != link.Id(LV2_ATOM__Object) && Atom->type != link.Id(LV2_ATOM__Blank)) return;
  const auto* object = reinterpret_cast<const LV2_Atom_Object*>(Atom);
  if (object->body.otype == link.Id(LV2_PATCH__Put)) {
    // The plugin's tuning, shown as it is.
    FFromPlugin = true;
    FPluginTuning->Take(*object);
    FFromPlugin = false;
    return;
  }
  const LV2_Atom* property = nullptr;
  const LV2_Atom* value = nullptr;
  lv2_atom_object_get(object, link.Id(LV2_PATCH__property), &property, link.Id(LV2_PATCH__value), &value, 0);
  if (!property || property->type != link.Id(LV2_ATOM__URID)) return;
  const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
  if (key == link.Id(hmvlv2::ClipGainUri)) {
    // The plugin's output clipped: the volume bar marks it at its next tick.
    if (object->body.otype == link.Id(LV2_PATCH__Set) && value && value->type == link.Id(LV2_ATOM__Float) &&
        value->size == sizeof(float))
      FInstrument->Clipped(reinterpret_cast<const LV2_Atom_Float*>(value)->body);
    return;
  }
  if (key == link.Id(hmvlv2::InstrumentFileUri)) {
    // The file that plays (the host named it, or a MIDI program chose it),
    // after its instrument: the browser marks it when it is one of its own.
    if (object->body.otype == link.Id(LV2_PATCH__Set) && value && value->type == link.Id(LV2_ATOM__Path))
      FBrowser->ShowPlaying(std::string(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)),
                                        strnlen(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)), value->size)));
    return;
  }
  if (key != link.Id(hmvlv2::InstrumentUri)) return;
  if (object->body.otype == link.Id(LV2_PATCH__Get)) {
    // The plugin lost what the editor sent.
    FInstrument->SendAgain();
    return;
  }
  if (object->body.otype != link.Id(LV2_PATCH__Set) || !value || value->type != link.Id(LV2_ATOM__Chunk)) return;
  auto file = std::make_unique<instrument::TInstrumentFile>();
  if (!instrument::ParseInstrumentFile(static_cast<const unsigned char*>(LV2_ATOM_BODY_CONST(value)), value->size,
                                       *file))
    return;  // the plugin checked it; nothing else can come here
  // What the plugin plays, shown as it is. The attack and the release are
  // the ports', which may differ from the file's.
  FInstrumentWindow->LeaveTools();
  FInstrument->Replace(*file);
  const int attack = FSettings.Position(settings::AttackTime);
  const int release = FSettings.Position(settings::ReleaseTime);
  FFromPlugin = true;
  instrument::ApplySettings(*file, FSettings);
  FSettings.SetPosition(settings::AttackTime, attack);
  FSettings.SetPosition(settings::ReleaseTime, release);
  FFromPlugin = false;
  // The first is where the editor starts; later ones (a preset, a restored
  // session) are steps to undo, as a load is.
  if (!FHeard)
    FInstrumentWindow->ResetHistory();
  else
    FInstrumentWindow->SpectrumChanged();
  FInstrumentWindow->Repaint();
  FMainWindow->update();
  // Not the browser's choice any more, unless the file's name follows.
  FBrowser->ShowPlaying(std::string());
  FHeard = true;
}

}  // namespace editor
