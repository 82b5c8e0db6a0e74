#pragma once

#include "Error.h"
#include "ManagedObjectID.h"
#include "QUSheetWindowController.h"

#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class ArrayController;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QUDisambiguationView;
class QUMediaDataFetcherManagedObject;

inline const QString QULastAddedMediumTypePreferenceName = QStringLiteral("QULastAddedMediumTypePreferenceName");
inline const QString QULastAddedMediumCountryCodePreferenceName =
    QStringLiteral("QULastAddedMediumCountryCodePreferenceName");

// The sheet that adds items without a barcode at hand: the user types
// keywords (or a number), picks the kind of item in the toolbar and a
// catalogue country, finds the catalogue's matches, and adds the chosen
// ones, or a blank item of that kind opened for editing. The matches come
// from a keyword search of the document's lookup helper and show page by
// page as they arrive; a search that finds nothing or fails says so, and
// Find works again.
//
// At most one search belongs to the sheet at a time: a new search, a
// change of kind or country, and every way of closing the sheet delete the
// one before.
class QUManualItemCreationSheetWindowController : public QUSheetWindowController {
    Q_OBJECT

public:
    // Opens the sheet over `window`, with `keywords` in its field (none:
    // empty). Owned by itself; null without a document.
    static QUManualItemCreationSheetWindowController*
    runModalSheetForLibraryDocument(LibraryDocument* document, QWidget* window, const QString& keywords = {});

    QUManualItemCreationSheetWindowController(LibraryDocument* document, QWidget* window);
    ~QUManualItemCreationSheetWindowController() override;

    static void registerDefaults();

    // Keywords made ready for a search: a number typed with spaces or
    // dashes (10, 12 or 13 digits, "x" allowed) loses them; anything else
    // stays as typed.
    static QString keywordsForSearch(const QString& keywords);

    QStringList toolbarSelectableItemIdentifiers() const override;
    QAction* toolbarItemForItemIdentifier(const QString& identifier) override;
    QWidget* viewForIdentifier(const QString& identifier) const override;

    QString keywordsString() const;
    void setKeywordsString(const QString& keywords);
    QString countryCode() const { return countryCode_; }
    void setCountryCode(const QString& countryCode);

    bool isFindButtonDisabled() const { return findButtonDisabled_; }
    QString addMediumTypeLocalizedName() const;
    QString addMediumTypeiCapitalizedPluralLocalizedName() const;
    QString addButtonTitle() const;
    QString findButtonTitle() const;

    // The search under way or last finished; null when none.
    QUMediaDataFetcherManagedObject* mediaDataFetcher() const;
    QUDisambiguationView* disambiguationView() const { return disambiguationView_; }

public slots:
    void findMatchingItems();
    // Adds the selected matches.
    void ok();
    void addBlankItem();
    void cancel();

protected:
    void reject() override;

private:
    void buildContent();
    void selectedTypeChanged(const QString& type);
    void nukeMediaDataFetcher();
    void enableFindButtonAfterSuitablePause();
    void setFindButtonDisabled(bool disabled);
    void updateTitles();
    void showMatches();
    void searchEnded(const ManagedObjectID& job, const Error& error);
    void endSheet();

    QString countryCode_;
    ManagedObjectID job_;
    ManagedObjectID firstJobID_;
    bool findButtonDisabled_ = false;
    bool ended_ = false;
    QTimer findButtonTimer_;
    std::unique_ptr<ArrayController> matches_;

    QWidget* content_ = nullptr;
    QLineEdit* keywordsField_ = nullptr;
    QComboBox* countryPopUp_ = nullptr;
    QPushButton* findButton_ = nullptr;
    QScrollArea* matchesScroll_ = nullptr;
    QUDisambiguationView* disambiguationView_ = nullptr;
    QLabel* noResultsLabel_ = nullptr;
    QPushButton* addBlankButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* okButton_ = nullptr;
};
