/*
 * Shows the instrument catalogue as a searchable list and loads an instrument as soon as it is
 * chosen. Arrow keys, the step buttons and MIDI programs all end in Choose, which calls the apply
 * callback and moves FCurrent only when that succeeds. FCurrent and FRows hold catalogue indices,
 * with FRows[i] behind list row i, so a rescan must find the current entry again by its path.
 * FFilling tells the list's signal handler that the code, not the user, is moving the row.
 * Favourites are kept by path in settings that other processes may write too, so they are read
 * again before a change.
 */
#include "browser/instrument_browser.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "widgets/window_fit.h"

namespace browser {

namespace {

// Favourites are stored and looked up through this same conversion, so equal paths give equal
// strings.
QString Text(const std::string& Utf8) { return QString::fromStdString(Utf8); }

const QString Star = QStringLiteral("\u2605 ");

// Down from the search field goes into the list; Enter there chooses the
// first entry found.
class TSearchKeys final : public QObject {
 public:
  // The search field is the parent and deletes the filter with itself; the list is only pointed
  // to.
  TSearchKeys(QLineEdit* Box, QListWidget* List, std::function<void()> Enter)
      : QObject(Box), FList(List), FEnter(std::move(Enter)) {}
  // True consumes the key; false lets the search field handle it, so ordinary typing passes
  // through.
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(Event)->key();
    // With an empty list the key stays with the field, since there would be no row to go to.
    if (key == Qt::Key_Down && FList->count() > 0) {
      FList->setFocus(Qt::TabFocusReason);
      return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      FEnter();
      return true;
    }
    return false;
  }

 private:
  QListWidget* FList;
  std::function<void()> FEnter;
};

}  // namespace

TInstrumentBrowser::TInstrumentBrowser(std::vector<instrument::TCatalogueFolder> Folders, TApply Apply,
                                       TFavouritesStore Favourites, QWidget* parent)
    : QWidget(parent), FCatalogue(std::move(Folders)), FApply(std::move(Apply)), FStore(std::move(Favourites)) {
  // Must come before the first Fill, which puts the stars on the favourites.
  ReadFavourites();

  SearchBox = new QLineEdit(this);
  SearchBox->setPlaceholderText(QStringLiteral("Search instruments"));
  SearchBox->setAccessibleName(QStringLiteral("Search instruments"));
  SearchBox->setClearButtonEnabled(true);
  List = new QListWidget(this);
  List->setAccessibleName(QStringLiteral("Instruments"));
  List->setAccessibleDescription(QStringLiteral("The arrows choose an instrument; it plays at once"));
  List->setSelectionMode(QAbstractItemView::SingleSelection);
  PreviousButton = new QPushButton(QStringLiteral("\u25C0 Previous"), this);
  PreviousButton->setAccessibleName(QStringLiteral("Previous instrument"));
  PreviousButton->setToolTip(QStringLiteral("The previous instrument (Page Up)"));
  NextButton = new QPushButton(QStringLiteral("Next \u25B6"), this);
  NextButton->setAccessibleName(QStringLiteral("Next instrument"));
  NextButton->setToolTip(QStringLiteral("The next instrument (Page Down)"));
  FavouriteButton = new QPushButton(QStringLiteral("\u2605 Favourite"), this);
  FavouriteButton->setCheckable(true);
  FavouriteButton->setAccessibleName(QStringLiteral("Favourite"));
  FavouriteButton->setToolTip(QStringLiteral("Keeps the instrument among your favourites (F)"));
  FavouritesOnly = new QCheckBox(QStringLiteral("Favourites only"), this);
  Result = new QLabel(this);
  Result->setWordWrap(true);
  Result->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* steps = new QHBoxLayout;
  steps->addWidget(PreviousButton);
  steps->addWidget(NextButton);
  steps->addStretch(1);
  steps->addWidget(FavouriteButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(SearchBox);
  layout->addWidget(List, 1);
  layout->addLayout(steps);
  layout->addWidget(FavouritesOnly);
  layout->addWidget(Result);
  setTabOrder(SearchBox, List);
  setTabOrder(List, PreviousButton);
  setTabOrder(PreviousButton, NextButton);
  setTabOrder(NextButton, FavouriteButton);
  setTabOrder(FavouriteButton, FavouritesOnly);

  QObject::connect(SearchBox, &QLineEdit::textChanged, this, [this] { Fill(); });
  SearchBox->installEventFilter(new TSearchKeys(SearchBox, List, [this] {
    if (!FRows.empty()) Choose(FRows.front());
  }));
  // A new current row is a choice: the arrows go through the instruments,
  // each heard as it is reached.
  QObject::connect(List, &QListWidget::currentRowChanged, this, [this](int Row) {
    // Clearing and refilling the list also change the current row; without FFilling, each letter
    // typed in the search could load an instrument. Row is -1 when no row is current.
    if (FFilling || Row < 0 || static_cast<std::size_t>(Row) >= FRows.size()) return;
    // Returning to the instrument that already plays does not load it again.
    if (FCurrent && FRows[static_cast<std::size_t>(Row)] == *FCurrent) return;
    // A failed load leaves FCurrent alone, so the selection goes back: from row 2 to an unreadable
    // row 3, the list shows row 2 again.
    if (!Choose(FRows[static_cast<std::size_t>(Row)])) ShowCurrentInList();
  });
  QObject::connect(PreviousButton, &QPushButton::clicked, this, [this] { Step(-1); });
  QObject::connect(NextButton, &QPushButton::clicked, this, [this] { Step(1); });
  // Uses clicked, which setChecked does not emit, so only the user's press changes the stored
  // favourites.
  QObject::connect(FavouriteButton, &QPushButton::clicked, this, [this](bool On) {
    if (FCurrent) SetFavourite(*FCurrent, On);
  });
  QObject::connect(FavouritesOnly, &QCheckBox::toggled, this, [this] { Fill(); });
  auto* previous = new QShortcut(QKeySequence(Qt::Key_PageUp), this, [this] { Step(-1); });
  auto* next = new QShortcut(QKeySequence(Qt::Key_PageDown), this, [this] { Step(1); });
  previous->setContext(Qt::WidgetWithChildrenShortcut);
  next->setContext(Qt::WidgetWithChildrenShortcut);
  auto* favourite = new QShortcut(QKeySequence(Qt::Key_F), List, [this] {
    if (FCurrent) SetFavourite(*FCurrent, !IsFavourite(*FCurrent));
  });
  // Works only while the list itself has the focus; otherwise an F typed into the search field
  // could toggle the favourite.
  favourite->setContext(Qt::WidgetShortcut);
  Fill();
}

void TInstrumentBrowser::BecomeToolWindow() {
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Instruments"));
  windowfit::SetDesignMinimum(*this, QSize(300, 320));
  resize(380, 560);
  // This window left open does not keep the program running once its other windows are closed.
  setAttribute(Qt::WA_QuitOnClose, false);
}

// Gives catalogue indices, not row numbers, in the order of the search result.
std::vector<std::size_t> TInstrumentBrowser::Shown() const {
  std::vector<std::size_t> shown = FCatalogue.Search(SearchBox->text().toStdString());
  if (FavouritesOnly->isChecked())
    shown.erase(std::remove_if(shown.begin(), shown.end(), [this](std::size_t e) { return !IsFavourite(e); }),
                shown.end());
  return shown;
}

// Rebuilds rows and FRows together, in the same order, without loading anything. An instrument
// that the search hides stays current and merely has no selected row.
void TInstrumentBrowser::Fill() {
  FFilling = true;
  FRows = Shown();
  List->clear();
  for (const std::size_t e : FRows) {
    const instrument::TCatalogueEntry& entry = FCatalogue[e];
    auto* item = new QListWidgetItem((IsFavourite(e) ? Star : QString()) + Text(entry.Name), List);
    item->setToolTip(QDir::toNativeSeparators(Text(entry.Path)) +
                     (entry.Bundled ? QStringLiteral(" (comes with the program)") : QString()));
  }
  // ShowCurrentInList raises and lowers the flag itself, so it is called after the filling, not
  // within it.
  FFilling = false;
  ShowCurrentInList();
  const bool any = !FRows.empty();
  PreviousButton->setEnabled(any);
  NextButton->setEnabled(any);
  if (!any)
    Result->setText(FCatalogue.Empty() ? QStringLiteral("No instruments found in ") +
                                             QDir::toNativeSeparators(Text(FCatalogue.Folders().empty()
                                                                               ? std::string()
                                                                               : FCatalogue.Folders().front().Path))
                                       : QStringLiteral("No instrument matches."));
}

// Brings the selection and the favourite button in line with FCurrent; with none, or one that is
// filtered out, no row is selected.
void TInstrumentBrowser::ShowCurrentInList() {
  FFilling = true;
  const auto row = FCurrent ? std::find(FRows.begin(), FRows.end(), *FCurrent) : FRows.end();
  if (row != FRows.end()) {
    List->setCurrentRow(static_cast<int>(row - FRows.begin()));
  } else {
    List->setCurrentRow(-1);
    List->clearSelection();
  }
  FFilling = false;
  FavouriteButton->setEnabled(FCurrent.has_value());
  const QSignalBlocker quiet(FavouriteButton);
  FavouriteButton->setChecked(FCurrent && IsFavourite(*FCurrent));
}

void TInstrumentBrowser::Rescan() {
  ReadFavourites();
  // Indices may shift in a rescan: if a new file lands before entry 4, that entry becomes 5. The
  // path is therefore saved first.
  const std::string current = FCurrent ? FCatalogue[*FCurrent].Path : std::string();
  FCatalogue.Rescan();
  FCurrent = current.empty() ? std::nullopt : FCatalogue.IndexOfPath(current);
  Fill();
}

bool TInstrumentBrowser::Choose(std::size_t Entry) {
  if (Entry >= FCatalogue.Size()) return false;
  // A copy, so the name and path used after the callbacks do not depend on the catalogue's storage
  // staying as it was.
  const instrument::TCatalogueEntry entry = FCatalogue[Entry];
  const platform::TStatus applied = FApply ? FApply(entry.Path) : platform::TStatus::Failure("nothing to load it");
  if (!applied) {
    Result->setText(QStringLiteral("Could not load ") + Text(entry.Name) + QStringLiteral(": ") +
                    Text(applied.Reason()));
    return false;
  }
  // Set before the list is updated and before Chosen runs, so both see the new instrument.
  FCurrent = Entry;
  ShowCurrentInList();
  Result->setText(Text(entry.Name) + QStringLiteral(" plays."));
  if (Chosen) Chosen(entry);
  return true;
}

bool TInstrumentBrowser::Step(int Steps) {
  const std::vector<std::size_t> shown = Shown();
  // A file that cannot be read is passed over, once round at most.
  std::optional<std::size_t> at = FCurrent;
  // The position moves on in at, because a failed Choose leaves FCurrent unchanged and stepping
  // from it would try the same file again. Nothing shown means no tries and false.
  for (std::size_t tries = 0; tries < shown.size(); ++tries) {
    at = instrument::TCatalogue::Step(shown, at, Steps);
    if (!at) return false;
    if (Choose(*at)) return true;
  }
  return false;
}

// Looks in the whole catalogue, whatever the search or favourites filter hides. Program counts
// from 0 and the message from 1: program 0 is reported as 1.
bool TInstrumentBrowser::ChooseProgram(int Program) {
  const std::optional<std::size_t> entry = FCatalogue.ForProgram(Program);
  if (!entry) {
    Result->setText(QStringLiteral("No instrument for MIDI program ") + QString::number(Program + 1) +
                    QStringLiteral(": the list has ") + QString::number(FCatalogue.Size()) + QStringLiteral("."));
    return false;
  }
  return Choose(*entry);
}

// The range check comes first and keeps the index from reaching past the catalogue.
bool TInstrumentBrowser::IsFavourite(std::size_t Entry) const {
  return Entry < FCatalogue.Size() && FFavourites.contains(Text(FCatalogue[Entry].Path));
}

void TInstrumentBrowser::SetFavourite(std::size_t Entry, bool On) {
  if (Entry >= FCatalogue.Size()) return;
  // The whole list is written back below, so starting from an old copy would erase favourites
  // another process has added.
  ReadFavourites();
  // Already as wanted, perhaps through another process: nothing is saved, but the stars and button
  // are refreshed.
  if (IsFavourite(Entry) == On) {
    Fill();
    return;
  }
  const QString path = Text(FCatalogue[Entry].Path);
  if (On)
    FFavourites << path;
  else
    FFavourites.removeAll(path);
  SaveFavourites();
  Fill();
}

namespace {

// An empty name selects this program's own settings; another name selects that application's
// settings under the same organization.
std::unique_ptr<QSettings> FavouritesSettings(const QString& Application) {
  if (Application.isEmpty()) return std::make_unique<QSettings>();
  return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                                     Application);
}

}  // namespace

void TInstrumentBrowser::ReadFavourites() {
  const std::unique_ptr<QSettings> store = FavouritesSettings(FStore.Application);
  // What another process wrote since this one last looked.
  store->sync();
  // A key not yet stored gives an empty list.
  FFavourites = store->value(FStore.Key).toStringList();
}

void TInstrumentBrowser::SaveFavourites() const {
  const std::unique_ptr<QSettings> store = FavouritesSettings(FStore.Application);
  store->setValue(FStore.Key, FFavourites);
  store->sync();
}

// Only marks the instrument as current; it does not call FApply, so nothing is loaded.
void TInstrumentBrowser::ShowPlaying(const std::string& Path) {
  FCurrent = FCatalogue.IndexOfPath(Path);
  ShowCurrentInList();
}

// Rescan finds the current instrument again by path and loads nothing, so showing the window
// leaves the sound alone.
void TInstrumentBrowser::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A file saved meanwhile joins the list.
  Rescan();
}

}  // namespace browser
