#include "editor/test_hooks.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QImage>
#include <QScreen>
#include <QSocketNotifier>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>

#include "browser/instrument_browser.h"
#include "editor/editor.h"
#include "editor/plugin_instrument.h"
#include "engine/tables.h"
#include "instrumentwindow/instrument_window.h"
#include "mainwindow/main_window.h"
#include "settingswindow/settings_window.h"
#include "widgets/widgets.h"

namespace editor {

std::unique_ptr<TTestHooks> TTestHooks::FromEnvironment(TEditor& Editor) {
  const std::string path = qEnvironmentVariable("HARMOVEN_EDITOR_TEST_HOOKS").toStdString();
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) return nullptr;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  ::unlink(path.c_str());  // a socket left by an editor that was killed
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TTestHooks>(new TTestHooks(Editor, fd, path));
}

TTestHooks::TTestHooks(TEditor& Editor, int Listening, std::string Path)
    : FEditor(Editor), FListening(Listening), FPath(std::move(Path)) {
  FAccept = std::make_unique<QSocketNotifier>(FListening, QSocketNotifier::Read);
  QObject::connect(FAccept.get(), &QSocketNotifier::activated, FAccept.get(), [this] { Accept(); });
}

TTestHooks::~TTestHooks() {
  for (const auto& c : FClients) ::close(c->Fd);
  FAccept.reset();
  ::close(FListening);
  ::unlink(FPath.c_str());
}

void TTestHooks::Accept() {
  for (int fd; (fd = ::accept4(FListening, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
    auto client = std::make_unique<TClient>();
    client->Fd = fd;
    client->Readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    TClient* c = client.get();
    QObject::connect(c->Readable.get(), &QSocketNotifier::activated, c->Readable.get(), [this, c] { Read(*c); });
    FClients.push_back(std::move(client));
  }
}

void TTestHooks::Read(TClient& Client) {
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(Client.Fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) Client.In.append(buffer, static_cast<std::size_t>(n));
  const bool closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  // A command may run a dialog's event loop: the client waits for its
  // answer, and is not read meanwhile.
  Client.Readable->setEnabled(false);
  for (std::size_t end; !closed && (end = Client.In.find('\n')) != std::string::npos;) {
    const QString line = QString::fromUtf8(Client.In.data(), static_cast<int>(end)).trimmed();
    Client.In.erase(0, end + 1);
    const QByteArray answer = (Run(line) + QLatin1Char('\n')).toUtf8();
    for (qsizetype sent = 0; sent < answer.size();) {
      const ssize_t k = ::send(Client.Fd, answer.data() + sent, static_cast<std::size_t>(answer.size() - sent), MSG_NOSIGNAL);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      sent += k;
    }
  }
  if (!closed) {
    Client.Readable->setEnabled(true);
    return;
  }
  ::close(Client.Fd);
  // Not now: this is the notifier's own call.
  for (auto it = FClients.begin(); it != FClients.end(); ++it)
    if (it->get() == &Client) {
      QSocketNotifier* notifier = (*it)->Readable.release();
      notifier->deleteLater();
      FClients.erase(it);
      break;
    }
}

namespace {

// Does what Pick does, a message box it opens answered with OK: " message"
// and the box's text and detail (their lines joined by " / "), or nothing
// when none came.
QString Answering(const std::function<void()>& Pick) {
  QString said;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&said] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    said = box->text();
    if (!box->informativeText().isEmpty()) said += QLatin1Char('\n') + box->informativeText();
    box->button(QMessageBox::Ok)->click();
  });
  poll.start();
  Pick();
  return said.isEmpty() ? QString() : QStringLiteral(" message ") + said.replace(QLatin1Char('\n'), QStringLiteral(" / "));
}

// Does what Pick does, the file dialog it opens answered with File (typed
// into its name field, as Qt's dialog takes a name by code only there) and
// a message box with OK, as Answering tells.
QString AnsweringFile(const QString& File, const std::function<void()>& Pick) {
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [File] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
      name->setText(File);
      static_cast<QDialog*>(dialog)->accept();
    } else {
      dialog->reject();
    }
  });
  poll.start();
  return Answering(Pick);
}

// The first red column of the volume bar as it stands on the screen (not
// repainted, which would reset its clip mark), -1 when none is.
int RedColumnOnScreen(mainwindow::TMainWindow& Main) {
  const QImage shot = Main.screen()->grabWindow(Main.winId()).toImage();
  const double scale = shot.devicePixelRatio();
  const QPoint origin = Main.VolumeBar->mapTo(&Main, QPoint(0, Main.VolumeBar->height() / 2));
  for (int x = 0; x < Main.VolumeBar->width(); ++x)
    if (shot.pixelColor(static_cast<int>((origin.x() + x) * scale), static_cast<int>(origin.y() * scale)) ==
        QColor(255, 0, 0))
      return x;
  return -1;
}

}  // namespace

// Commands, their numbers as fractions where a place is meant:
//   pid | shown | heard | state | tuning
//   press X Y | drag X Y | release        (the surface, 0..1 across and up)
//   key-press KEY | key-release KEY       (a letter, Qt's key name)
//   instrument-window                     (its toolbar button: shown or hidden)
//   draw-tool | chart-press SLOT VALUE | chart-drag SLOT VALUE | chart-release
//   main-tool | load PATH | undo | redo | compare | close
//   browser                               (what the instrument browser shows)
//   browse-toggle | browse NAME | browse-next | browse-previous | browse-favourite
//   browse-key PageUp|PageDown            (on the surface)
//   volume FRACTION                       (a click on the volume bar, 0..1 along it)
//   clip                                  (the clip gain against the gain, the
//                                         drawing's clip warning, and the column
//                                         of the volume bar's clip mark on the
//                                         screen (-1: none) of its width)
//   inputs | input NAME | video-file PATH (the settings window's input list: what
//                                         it offers and has chosen, an entry
//                                         picked by its text, "Video file..."
//                                         with its dialog answered)
//   scale NAME | scale-file PATH | map NAME | map-file PATH | root NAME |
//   a4 HZ | strength PERCENT | notes-only 0|1
//                                         (the settings window's tuning: an
//                                         entry of a list by its text, a file
//                                         as its dialog would answer)
QString TTestHooks::Run(const QString& Line) {
  const QStringList w = Line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (w.isEmpty()) return QStringLiteral("error empty");
  const QString& c = w[0];
  mainwindow::TMainWindow& main = FEditor.MainWindow();
  instrumentwindow::TInstrumentWindow& chart = FEditor.InstrumentWindow();
  auto number = [&](int i) { return i < w.size() ? w[i].toDouble() : 0.0; };
  auto surface = [&](double X, double Y, bool Press) {
    const int top = main.Toolbar->height();
    const int bottom = main.StatusBar->y();
    const int x = static_cast<int>(std::lround(X * (main.width() - 1)));
    const int y = static_cast<int>(std::lround(bottom - 1 - Y * (bottom - 1 - top)));
    if (Press)
      main.SurfacePress(x, y);
    else
      main.SurfaceDrag(x, y);
    return QStringLiteral("ok ") + main.StatusBar->SimpleText();
  };
  auto chartAt = [&](int Slot, double Value, int Phase) {
    const int x = chart.ColumnOfSlot(Slot);
    const int y = static_cast<int>(std::lround(chart.Bottom() - 1 - Value * (chart.Bottom() - 1 - chart.Top0())));
    if (Phase == 0) chart.ChartPress(x, y);
    if (Phase == 1) chart.ChartDrag(x, y);
    if (Phase == 2) chart.ChartRelease(x, y);
    return QStringLiteral("ok ") + chart.StatusBar->SimpleText();
  };
  auto key = [&](QEvent::Type Type) {
    const QString name = w.value(1).toUpper();
    if (name.size() != 1) return QStringLiteral("error key");
    const int code = Qt::Key_A + (name[0].unicode() - 'A');
    QKeyEvent event(Type, code, Qt::NoModifier, name.toLower());
    QCoreApplication::sendEvent(&main, &event);
    return QStringLiteral("ok ") + main.StatusBar->SimpleText();
  };
  if (c == QLatin1String("pid")) return QStringLiteral("pid ") + QString::number(getpid());
  if (c == QLatin1String("shown")) return QStringLiteral("shown ") + QString::number(main.isVisible() ? 1 : 0);
  if (c == QLatin1String("heard")) return QStringLiteral("heard ") + QString::number(FEditor.HeardInstrument() ? 1 : 0);
  if (c == QLatin1String("state")) {
    const TPluginInstrument& i = FEditor.Instrument();
    double sum = 0.0;
    int sounding = 0;
    for (int s = 0; s < waves::SlotCount; ++s) {
      sum += i.SpectrumValue(s);
      sounding += i.SpectrumValue(s) != 0.0f;
    }
    return QStringLiteral("state main %1 gain %2 sum %3 slots %4 undo %5")
        .arg(i.MainSlot())
        .arg(static_cast<double>(i.MasterGain()), 0, 'g', 9)
        .arg(sum, 0, 'g', 9)
        .arg(sounding)
        .arg(chart.History().UndoSteps());
  }
  if (c == QLatin1String("press")) return surface(number(1), number(2), true);
  if (c == QLatin1String("drag")) return surface(number(1), number(2), false);
  if (c == QLatin1String("release")) {
    main.SurfaceRelease(0, 0);
    return QStringLiteral("ok ") + main.StatusBar->SimpleText();
  }
  if (c == QLatin1String("key-press")) return key(QEvent::KeyPress);
  if (c == QLatin1String("key-release")) return key(QEvent::KeyRelease);
  if (c == QLatin1String("instrument-window")) {
    main.ToggleInstrumentWindow();
    return QStringLiteral("ok ") + QString::number(chart.isVisible() ? 1 : 0);
  }
  if (c == QLatin1String("draw-tool")) {
    chart.ToggleDrawTool();
    return QStringLiteral("ok ") + QString::number(chart.Drawing ? 1 : 0);
  }
  if (c == QLatin1String("main-tool")) {
    chart.ToggleMainFrequencyTool();
    return QStringLiteral("ok ") + QString::number(chart.PickingMainFrequency ? 1 : 0);
  }
  if (c == QLatin1String("chart-press")) return chartAt(static_cast<int>(number(1)), number(2), 0);
  if (c == QLatin1String("chart-drag")) return chartAt(static_cast<int>(number(1)), number(2), 1);
  if (c == QLatin1String("chart-release")) return chartAt(0, 0.0, 2);
  if (c == QLatin1String("load")) {
    const platform::TStatus loaded = chart.ImportFile(Line.mid(5), true);
    return loaded ? QStringLiteral("ok") : QStringLiteral("error ") + QString::fromStdString(loaded.Reason());
  }
  if (c == QLatin1String("undo")) {
    chart.Undo();
    return QStringLiteral("ok");
  }
  if (c == QLatin1String("redo")) {
    chart.Redo();
    return QStringLiteral("ok");
  }
  if (c == QLatin1String("compare")) {
    chart.ToggleCompare();
    return QStringLiteral("ok");
  }
  browser::TInstrumentBrowser& list = FEditor.BrowserWindow();
  auto listed = [&] {
    const auto current = list.Current();
    return QStringLiteral("ok current ") +
           (current ? QString::fromStdString(list.Catalogue()[*current].Name) : QStringLiteral("-")) +
           QStringLiteral(" result ") + list.Result->text();
  };
  if (c == QLatin1String("browser")) {
    const auto current = list.Current();
    QStringList rows;
    for (int i = 0; i < list.List->count(); ++i) rows << list.List->item(i)->text();
    return QStringLiteral("browser button %1 shown %2 favourite %3 current %4 rows %5")
        .arg(main.BrowserButton->isVisible() ? 1 : 0)
        .arg(list.isVisible() ? 1 : 0)
        .arg(list.FavouriteButton->isChecked() ? 1 : 0)
        .arg(current ? QString::fromStdString(list.Catalogue()[*current].Name) : QStringLiteral("-"))
        .arg(rows.join(QLatin1Char('|')));
  }
  if (c == QLatin1String("browse-toggle")) {
    main.ToggleBrowserWindow();
    return QStringLiteral("ok ") + QString::number(list.isVisible() ? 1 : 0);
  }
  if (c == QLatin1String("browse")) {
    // As a click on the row does.
    const QString name = Line.mid(7);
    for (int i = 0; i < list.List->count(); ++i)
      if (list.List->item(i)->text() == name || list.List->item(i)->text() == QStringLiteral("\u2605 ") + name) {
        list.List->setCurrentRow(i);
        return listed();
      }
    return QStringLiteral("error no row ") + name;
  }
  if (c == QLatin1String("browse-next")) {
    list.NextButton->click();
    return listed();
  }
  if (c == QLatin1String("browse-previous")) {
    list.PreviousButton->click();
    return listed();
  }
  if (c == QLatin1String("browse-favourite")) {
    list.FavouriteButton->click();
    return listed();
  }
  if (c == QLatin1String("browse-key")) {
    const int code = w.value(1) == QLatin1String("PageUp") ? Qt::Key_PageUp : Qt::Key_PageDown;
    QKeyEvent event(QEvent::KeyPress, code, Qt::NoModifier);
    QCoreApplication::sendEvent(&main, &event);
    QKeyEvent up(QEvent::KeyRelease, code, Qt::NoModifier);
    QCoreApplication::sendEvent(&main, &up);
    return listed();
  }
  if (c == QLatin1String("volume")) {
    const int x = static_cast<int>(std::lround(number(1) * main.VolumeBar->width()));
    main.VolumeBarPress(x, main.VolumeBar->height() / 2);
    main.VolumeBarRelease(x, main.VolumeBar->height() / 2);
    return QStringLiteral("ok ") + main.StatusBar->SimpleText();
  }
  if (c == QLatin1String("clip")) {
    const TPluginInstrument& i = FEditor.Instrument();
    const float clip = i.ClipGain(), gain = i.MasterGain();
    const bool warned = chart.ClipLabel->isVisibleTo(&chart);
    return QStringLiteral("clip %1 gain %2 warning %3 mark %4 of %5")
        .arg(static_cast<double>(clip), 0, 'g', 9)
        .arg(static_cast<double>(gain), 0, 'g', 9)
        .arg(warned ? 1 : 0)
        .arg(RedColumnOnScreen(main))
        .arg(main.VolumeBar->width());
  }
  if (c == QLatin1String("close")) {
    main.close();
    return QStringLiteral("ok");
  }
  settingswindow::TSettingsWindow& settings = FEditor.SettingsWindow();
  const QString rest = Line.section(QLatin1Char(' '), 1, -1, QString::SectionSkipEmpty);
  auto pick = [&](QComboBox* List, const QString& Entry, const QString& File, void (settingswindow::TSettingsWindow::*Chosen)()) {
    const int index = List->findText(Entry);
    if (index < 0) return QStringLiteral("error no entry ") + Entry;
    settings.ExecuteDialog = [File](QFileDialog&) { return File; };
    const QString said = Answering([&] {
      List->setCurrentIndex(index);
      (settings.*Chosen)();
    });
    settings.ExecuteDialog = nullptr;
    return QStringLiteral("ok") + said;
  };
  using W = settingswindow::TSettingsWindow;
  if (c == QLatin1String("inputs")) {
    QStringList rows;
    for (int i = 0; i < settings.InputList->count(); ++i) rows << settings.InputList->itemText(i);
    return QStringLiteral("inputs current %1 rows %2").arg(settings.InputList->currentText(), rows.join(QLatin1Char('|')));
  }
  if (c == QLatin1String("input") || c == QLatin1String("video-file")) {
    const QString entry = c == QLatin1String("input") ? rest : QStringLiteral("Video file...");
    const int index = settings.InputList->findText(entry);
    if (index < 0) return QStringLiteral("error no entry ") + entry;
    // As the player picks it: the list's own signal, which the window handles.
    const QString said = AnsweringFile(rest, [&] {
      settings.InputList->setCurrentIndex(index);
      emit settings.InputList->activated(index);
    });
    return QStringLiteral("ok ") + settings.InputList->currentText() + said;
  }
  if (c == QLatin1String("scale")) return pick(settings.ScaleList, rest, QString(), &W::ScaleChosen);
  if (c == QLatin1String("scale-file")) return pick(settings.ScaleList, QStringLiteral("Scala file..."), rest, &W::ScaleChosen);
  if (c == QLatin1String("map")) return pick(settings.MapList, rest, QString(), &W::MapChosen);
  if (c == QLatin1String("map-file")) return pick(settings.MapList, QStringLiteral("Keyboard map..."), rest, &W::MapChosen);
  if (c == QLatin1String("root")) return pick(settings.RootList, rest, QString(), &W::RootChosen);
  if (c == QLatin1String("a4")) {
    settings.A4Box->setValue(number(1));
    return QStringLiteral("ok");
  }
  if (c == QLatin1String("strength")) {
    settings.StrengthSlider->setValue(static_cast<int>(number(1)));
    return QStringLiteral("ok");
  }
  if (c == QLatin1String("notes-only")) {
    settings.ScaleNotesOnlyBox->setChecked(number(1) != 0.0);
    return QStringLiteral("ok");
  }
  if (c == QLatin1String("tuning")) {
    // What the settings window shows, and whether the plugin has told it.
    return QStringLiteral("tuning scale=%1|map=%2|root=%3|a4=%4|strength=%5|notes-only=%6|heard=%7")
        .arg(settings.ScaleList->currentText(), settings.MapList->currentText(), settings.RootList->currentText())
        .arg(settings.A4Box->value(), 0, 'g', 9)
        .arg(settings.StrengthSlider->value())
        .arg(settings.ScaleNotesOnlyBox->isChecked() ? 1 : 0)
        .arg(FEditor.HeardTuning() ? 1 : 0);
  }
  return QStringLiteral("error unknown ") + c;
}

}  // namespace editor
