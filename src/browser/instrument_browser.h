#pragma once
// The instruments to choose from, as a list a player browses: a search
// field, the list (favourites starred), previous and next (buttons, Page Up
// and Page Down), the favourite toggle and "favourites only". Choosing an
// entry (a click, the arrows in the list, Enter in the search field, a step,
// a MIDI program) applies its file at once through Apply, which the owner
// gives: the program loads it into its engine, the plugin's editor would
// hand it to its plugin. The browser knows nothing of either.
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "instrument/catalogue.h"
#include "platform/status.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace browser {

// Where the favourites are kept, as the files' paths: under Key in this
// program's own QSettings, or (Application set) in that program's of the
// same organisation, so that another program's list shares them.
struct TFavouritesStore {
  QString Key = QStringLiteral("browser/favourites");
  QString Application;
};

class TInstrumentBrowser : public QWidget {
 public:
  // Loads the file (UTF-8); the reason when it cannot, and then nothing has
  // changed.
  using TApply = std::function<platform::TStatus(const std::string& Path)>;

  // Folders: where the instruments are, in the list's order.
  TInstrumentBrowser(std::vector<instrument::TCatalogueFolder> Folders, TApply Apply,
                     TFavouritesStore Favourites = {}, QWidget* parent = nullptr);

  QLineEdit* SearchBox;
  QListWidget* List;
  QPushButton* PreviousButton;
  QPushButton* NextButton;
  QPushButton* FavouriteButton;  // checked while the current entry is a favourite
  QCheckBox* FavouritesOnly;
  QLabel* Result;  // what the last choice did

  // A tool window of its own, "Instruments", as the program shows it
  // beside its main window; closing it never ends the program.
  void BecomeToolWindow();

  const instrument::TCatalogue& Catalogue() const { return FCatalogue; }
  // Reads the folders again, keeping the current entry when it is still there.
  void Rescan();

  // The entries the list shows, in order: the search's, and only the
  // favourites while FavouritesOnly is on.
  std::vector<std::size_t> Shown() const;
  // The entry that plays, when it is one of the catalogue's.
  std::optional<std::size_t> Current() const { return FCurrent; }

  // Applies entry Entry of the catalogue; false when its file is refused
  // (the reason in Result, the current entry unchanged).
  bool Choose(std::size_t Entry);
  // The next (Step 1) or previous (-1) of the shown entries, round the ends.
  bool Step(int Step);
  // MIDI program Program (0..127): entry Program of the whole list.
  bool ChooseProgram(int Program);

  bool IsFavourite(std::size_t Entry) const;
  void SetFavourite(std::size_t Entry, bool On);

  // The instrument now playing was loaded elsewhere (the open dialog, the
  // start): the list marks it when it is one of its own, and forgets the
  // current entry otherwise.
  void ShowPlaying(const std::string& Path);

  // Run after a choice was applied.
  std::function<void(const instrument::TCatalogueEntry&)> Chosen;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Fill();
  void ShowCurrentInList();
  // The favourites as kept now: another program sharing them may have
  // changed them meanwhile.
  void ReadFavourites();
  void SaveFavourites() const;

  instrument::TCatalogue FCatalogue;
  TApply FApply;
  TFavouritesStore FStore;
  QStringList FFavourites;  // paths
  std::optional<std::size_t> FCurrent;
  std::vector<std::size_t> FRows;  // the catalogue entry of each row
  bool FFilling = false;
};

}  // namespace browser
