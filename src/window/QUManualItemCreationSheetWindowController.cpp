/*
 * Runs a sheet that searches the catalogue by keywords and adds the chosen matches, or a blank
 * item, to the library. findMatchingItems() starts a lookup job and remembers it by identifier;
 * changes in the document's object context then bring its matches into matches_ through
 * showMatches(), and searchEnded() closes the search. The sheet follows one job at a time: a new
 * search, another type or country, and closing all drop the old one through
 * nukeMediaDataFetcher(). ok() and addBlankItem() end the sheet first, then change the library,
 * save, select what was added and register its undo.
 */
#include "QUManualItemCreationSheetWindowController.h"

#include "ArrayController.h"
#include "BKExtensions.h"
#include "CatalogueStores.h"
#include "FetchKind.h"
#include "LibraryDocument.h"
#include "LibraryDocumentAmazonHelper.h"
#include "LibraryDocumentServices.h"
#include "LocalizedStrings.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUAbstractManagedObject.h"
#include "QUDisambiguationView.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaDataFetcherManagedObject.h"
#include "QUShelf.h"
#include "QUYourShelf.h"
#include "UndoManager.h"
#include "UserDefaults.h"
#include "WindowLogging.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Find stays disabled this long after a click, against double searches.
constexpr int kFindPauseMilliseconds = 1000;

// Undoing an addition deletes the items by UUID (the objects may be others
// by then), under `name`.
void registerDeletionUndo(LibraryDocument* document, const QList<QUMedia*>& items, const QString& name)
{
    UndoManager* undo = document->undoManager();
    if (!undo || items.isEmpty())
        return;
    // The undo step may outlive the document, so it holds a QPointer and does nothing once the
    // document is gone.
    QPointer<LibraryDocument> target(document);
    for (QUMedia* item : items) {
        const QString uuid = item->uuidString();
        const EntityDescription* entity = item->entity();
        undo->registerUndo(document, [entity, uuid, target] {
            if (target)
                QUAbstractManagedObject::deleteManagedObjectWithUUIDString(entity, uuid, target->services());
        });
    }
    undo->setActionName(name);
}

}  // namespace

void QUManualItemCreationSheetWindowController::registerDefaults()
{
    // The country's default is empty on purpose of the constructor's choice: an empty one makes it
    // go on to the catalogue's own country.
    UserDefaults::standard().registerDefaults({{QULastAddedMediumTypePreferenceName, QUBookMediumType},
                                               {QULastAddedMediumCountryCodePreferenceName, QString()}});
}

QString QUManualItemCreationSheetWindowController::keywordsForSearch(const QString& keywords)
{
    // Spaces and hyphens are dropped only to see whether a product number remains.
    // "978-0-306-40615-7" becomes "9780306406157", 13 digits, and is searched that way.
    // "spider-man 2" becomes "spiderman2", which has 10 characters but also letters, so the
    // keywords go back as typed.
    QString stripped = keywords;
    stripped.remove(QLatin1Char(' '));
    stripped.remove(QLatin1Char('-'));
    if (stripped == keywords)
        return keywords;
    static const QRegularExpression number(QStringLiteral("^[0-9xX]+$"));
    const qsizetype length = stripped.size();
    // Only the length and the characters are tested: a check digit isn't verified, and an X passes
    // at any place.
    if ((length == 10 || length == 12 || length == 13) && number.match(stripped).hasMatch())
        return stripped;
    return keywords;
}

QUManualItemCreationSheetWindowController*
QUManualItemCreationSheetWindowController::runModalSheetForLibraryDocument(LibraryDocument* document, QWidget* window,
                                                                           const QString& keywords)
{
    auto* sheet = QUSheetWindowController::runModalSheetForLibraryDocument<QUManualItemCreationSheetWindowController>(
        document, window);
    // This only fills the field. No search starts until the user asks for one or changes the type
    // or country.
    if (sheet)
        sheet->setKeywordsString(keywords);
    return sheet;
}

QUManualItemCreationSheetWindowController::QUManualItemCreationSheetWindowController(LibraryDocument* document,
                                                                                     QWidget* window)
    : QUSheetWindowController(document, window), matches_(std::make_unique<ArrayController>())
{
    // Must come before the preferences are read below, or a first run would find no last type.
    registerDefaults();
    setObjectName(QStringLiteral("addBySearchSheet"));
    setWindowTitle(QULocalizedString("Add by Search"));
    setAccessibleName(QULocalizedString("Add by Search"));
    buildContent();

    findButtonTimer_.setSingleShot(true);
    findButtonTimer_.setInterval(kFindPauseMilliseconds);
    connect(&findButtonTimer_, &QTimer::timeout, this, [this] { setFindButtonDisabled(false); });

    if (LibraryDocument* doc = libraryDocument()) {
        // This fires for changes to other objects of the library too, so showMatches() compares
        // before it replaces the rows.
        if (QULibraryManagedObjectContext* context = doc->libraryManagedObjectContext())
            connect(context, &ManagedObjectContext::objectsDidChange, this, [this] { showMatches(); });
        // Without the helper no search can end, nor start: findMatchingItems() then says that
        // searching isn't available.
        if (auto* helper = doc->helper<LibraryDocumentAmazonHelper>())
            connect(&helper->lookupRunner(), &LookupRunner::keywordSearchEnded, this,
                    &QUManualItemCreationSheetWindowController::searchEnded);
    }

    // The kind last added, when it is one of the library's own.
    QString type = UserDefaults::standard().stringForKey(QULastAddedMediumTypePreferenceName);
    if (!QUMedia::quindleLibraryNativeMediaTypes().contains(type))
        type = QUBookMediumType;
    // The country last searched, else the catalogue's, else "us".
    QString country = UserDefaults::standard().stringForKey(QULastAddedMediumCountryCodePreferenceName);
    if (country.isEmpty())
        country = UserDefaults::standard().stringForKey(QUAmazonCountryCodePreferenceName);
    if (country.isEmpty() || !CatalogueStores::isAvailableCountryCode(country))
        country = QStringLiteral("us");
    // Set directly and not through setCountryCode(), which would store the choice as the user's
    // and start a search.
    countryCode_ = country;
    // findData() answers -1 for a code the list lacks; max() turns that into the first entry.
    countryPopUp_->setCurrentIndex(std::max(0, countryPopUp_->findData(country)));

    // Connected before the type is chosen below, so that this first choice also passes through
    // selectedTypeChanged(). The keywords are still empty then, so no search starts.
    connect(this, &QUSheetWindowController::selectedIdentifierChanged, this,
            &QUManualItemCreationSheetWindowController::selectedTypeChanged);
    awakeFromNib();
    setSelectedIdentifier(type);
    setContentBorderThickness(40);
    updateTitles();
}

QUManualItemCreationSheetWindowController::~QUManualItemCreationSheetWindowController() = default;

void QUManualItemCreationSheetWindowController::buildContent()
{
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("addBySearchView"));
    content_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* keywordsLabel = new QLabel(QULocalizedString("Keywords:"), content_);
    keywordsField_ = new QLineEdit(content_);
    keywordsField_->setObjectName(QStringLiteral("keywordsString"));
    keywordsField_->setAccessibleName(QULocalizedString("Keywords"));
    keywordsLabel->setBuddy(keywordsField_);
    connect(keywordsField_, &QLineEdit::returnPressed, this,
            &QUManualItemCreationSheetWindowController::findMatchingItems);

    countryPopUp_ = new QComboBox(content_);
    countryPopUp_->setObjectName(QStringLiteral("countryCode"));
    countryPopUp_->setAccessibleName(QULocalizedString("Country"));
    for (const QString& code : CatalogueStores::availableAmazonISOCountryCodes())
        countryPopUp_->addItem(CatalogueStores::localizedCountryName(code), code);
    // QComboBox sends activated only for a choice by the user, so the setCurrentIndex() calls in
    // this class don't come back to setCountryCode().
    connect(countryPopUp_, &QComboBox::activated, this,
            [this](int index) { setCountryCode(countryPopUp_->itemData(index).toString()); });

    findButton_ = new QPushButton(content_);
    findButton_->setObjectName(QStringLiteral("findMatchingItems"));
    // Buttons in a QDialog are auto-default unless told otherwise, and Return in the keywords
    // field would then also click one of them. All four buttons of the sheet switch this off,
    // leaving Return to the search alone.
    findButton_->setAutoDefault(false);
    connect(findButton_, &QPushButton::clicked, this, &QUManualItemCreationSheetWindowController::findMatchingItems);

    matchesScroll_ = new QScrollArea(content_);
    matchesScroll_->setMinimumSize(420, 220);
    disambiguationView_ = new QUDisambiguationView;
    disambiguationView_->placeInScrollArea(matchesScroll_);
    // The view shows the rows of matches_, which the sheet owns; showMatches() and
    // nukeMediaDataFetcher() change the list by setting that controller's content.
    disambiguationView_->setController(matches_.get());
    // The view can ask for the addition itself, so ok() may run without a click on the button.
    connect(disambiguationView_, &QUDisambiguationView::addSelectedRequested, this,
            &QUManualItemCreationSheetWindowController::ok);
    // Adding needs at least one selected row. The button starts disabled below because no
    // selection signal has come yet.
    connect(disambiguationView_, &QUSimpleStackingCollectionView::selectionIndexesChanged, this,
            [this] { okButton_->setEnabled(!disambiguationView_->selectionIndexes().isEmpty()); });

    noResultsLabel_ = new QLabel(content_);
    noResultsLabel_->setObjectName(QStringLiteral("noResultsLabel"));
    noResultsLabel_->setAlignment(Qt::AlignCenter);
    noResultsLabel_->setWordWrap(true);
    // The label also shows error texts from a lookup; as plain text, a "<" in one is shown and not
    // read as markup.
    noResultsLabel_->setTextFormat(Qt::PlainText);
    noResultsLabel_->hide();

    addBlankButton_ = new QPushButton(content_);
    addBlankButton_->setObjectName(QStringLiteral("addBlankItem"));
    addBlankButton_->setAutoDefault(false);
    connect(addBlankButton_, &QPushButton::clicked, this, &QUManualItemCreationSheetWindowController::addBlankItem);
    cancelButton_ = new QPushButton(QULocalizedString("Cancel"), content_);
    cancelButton_->setObjectName(QStringLiteral("cancel"));
    cancelButton_->setAutoDefault(false);
    connect(cancelButton_, &QPushButton::clicked, this, &QUManualItemCreationSheetWindowController::cancel);
    okButton_ = new QPushButton(QULocalizedString("Add"), content_);
    okButton_->setObjectName(QStringLiteral("ok"));
    okButton_->setAutoDefault(false);
    okButton_->setEnabled(false);
    connect(okButton_, &QPushButton::clicked, this, &QUManualItemCreationSheetWindowController::ok);

    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(keywordsLabel);
    searchRow->addWidget(keywordsField_, 1);
    searchRow->addWidget(countryPopUp_);
    searchRow->addWidget(findButton_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(addBlankButton_);
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    buttons->addWidget(okButton_);
    auto* layout = new QVBoxLayout(content_);
    layout->addLayout(searchRow);
    layout->addWidget(matchesScroll_, 1);
    layout->addWidget(noResultsLabel_);
    layout->addLayout(buttons);
    // The size hint is used unless it is below 600 by 420, in either direction.
    content_->resize(content_->sizeHint().expandedTo(QSize(600, 420)));
}

QStringList QUManualItemCreationSheetWindowController::toolbarSelectableItemIdentifiers() const
{
    return QUMedia::quindleLibraryNativeMediaTypes();
}

QAction* QUManualItemCreationSheetWindowController::toolbarItemForItemIdentifier(const QString& identifier)
{
    QAction* item = QUSheetWindowController::toolbarItemForItemIdentifier(identifier);
    // Only the media types get a name, tool tip and icon here. Other toolbar items, and a null
    // one, go back as the base class answered them.
    if (!item || !QUMedia::quindleLibraryNativeMediaTypes().contains(identifier))
        return item;
    const QString name = BKExtensions::iCapitalizedString(QUMedia::humanReadableNameForMediumType(identifier));
    item->setText(name);
    item->setToolTip(LocalizedStrings::stringWithFormat(
        QULocalizedString("Find %@."),
        {BKExtensions::iCapitalizedString(QUMedia::humanReadablePluralNameForMediumType(identifier))}));
    item->setIcon(QIcon(QStringLiteral(":/shelficons/%1_lg.png").arg(identifier)));
    return item;
}

QWidget* QUManualItemCreationSheetWindowController::viewForIdentifier(const QString& identifier) const
{
    // Every kind searches in the same view; anything else (no pane chosen
    // yet) has none, so the first choice shows the view the sheet hid.
    return QUMedia::quindleLibraryNativeMediaTypes().contains(identifier) ? content_ : nullptr;
}

QString QUManualItemCreationSheetWindowController::keywordsString() const
{
    return keywordsField_->text();
}

void QUManualItemCreationSheetWindowController::setKeywordsString(const QString& keywords)
{
    keywordsField_->setText(keywords);
}

void QUManualItemCreationSheetWindowController::setCountryCode(const QString& countryCode)
{
    // Choosing the current country again keeps the running search and its matches.
    if (countryCode == countryCode_)
        return;
    countryCode_ = countryCode;
    // A null code is taken over for this sheet but not remembered for the next.
    if (!countryCode.isNull())
        UserDefaults::standard().setValue(QULastAddedMediumCountryCodePreferenceName, countryCode);
    // Brings the pop-up along when the code didn't come from it. A code the list lacks leaves the
    // pop-up where it was.
    const int index = countryPopUp_->findData(countryCode);
    if (index >= 0 && index != countryPopUp_->currentIndex())
        countryPopUp_->setCurrentIndex(index);
    // Needed although findMatchingItems() drops the job too: with blank keywords that method
    // returns before it gets there, and the matches of the former country would stay.
    nukeMediaDataFetcher();
    findMatchingItems();
}

void QUManualItemCreationSheetWindowController::selectedTypeChanged(const QString& type)
{
    // A null type, meaning no pane is chosen, isn't remembered.
    if (!type.isNull())
        UserDefaults::standard().setValue(QULastAddedMediumTypePreferenceName, type);
    updateTitles();
    // As with the country, the old matches must go even when the keywords are blank and no new
    // search follows.
    nukeMediaDataFetcher();
    findMatchingItems();
}

QString QUManualItemCreationSheetWindowController::addMediumTypeLocalizedName() const
{
    return QUMedia::humanReadableNameForMediumType(selectedIdentifier());
}

QString QUManualItemCreationSheetWindowController::addMediumTypeiCapitalizedPluralLocalizedName() const
{
    return BKExtensions::iCapitalizedString(QUMedia::humanReadablePluralNameForMediumType(selectedIdentifier()));
}

QString QUManualItemCreationSheetWindowController::addButtonTitle() const
{
    return LocalizedStrings::stringWithFormat(
        QULocalizedString("Add Blank %@"),
        {BKExtensions::iCapitalizedString(QUMedia::humanReadableNameForMediumType(selectedIdentifier()))});
}

QString QUManualItemCreationSheetWindowController::findButtonTitle() const
{
    // While the button is disabled its title tells of the running search; the flag, not the job,
    // decides which title is used.
    if (findButtonDisabled_)
        return QULocalizedString("Finding...");
    return LocalizedStrings::stringWithFormat(QULocalizedString("Find %@"),
                                              {addMediumTypeiCapitalizedPluralLocalizedName()});
}

// The titles depend on the selected type and on findButtonDisabled_, so this has to run after a
// change of either. The accessible names are copied from the texts to keep the two alike.
void QUManualItemCreationSheetWindowController::updateTitles()
{
    findButton_->setText(findButtonTitle());
    findButton_->setAccessibleName(findButton_->text());
    findButton_->setEnabled(!findButtonDisabled_);
    addBlankButton_->setText(addButtonTitle());
    addBlankButton_->setAccessibleName(addBlankButton_->text());
}

void QUManualItemCreationSheetWindowController::setFindButtonDisabled(bool disabled)
{
    findButtonDisabled_ = disabled;
    updateTitles();
}

// Finds the job by its identifier at each call instead of keeping a pointer, which would dangle
// once the job is deleted elsewhere. Null means no search, no document or context, or a job
// already deleted, so callers must test the answer.
QUMediaDataFetcherManagedObject* QUManualItemCreationSheetWindowController::mediaDataFetcher() const
{
    LibraryDocument* document = libraryDocument();
    if (job_.isNull() || !document || !document->libraryManagedObjectContext())
        return nullptr;
    auto* job = dynamic_cast<QUMediaDataFetcherManagedObject*>(
        document->libraryManagedObjectContext()->objectRegisteredForID(job_));
    return job && !job->isDeleted() ? job : nullptr;
}

void QUManualItemCreationSheetWindowController::findMatchingItems()
{
    const QString typed = keywordsString();
    // Blank keywords leave the job and the shown matches untouched.
    if (typed.trimmed().isEmpty())
        return;
    const QString keywords = keywordsForSearch(typed);
    // The field shows what is really searched, such as a number without its hyphens.
    if (keywords != typed)
        setKeywordsString(keywords);

    nukeMediaDataFetcher();
    noResultsLabel_->hide();
    LibraryDocument* document = libraryDocument();
    auto* helper = document ? document->helper<LibraryDocumentAmazonHelper>() : nullptr;
    if (!helper) {
        noResultsLabel_->setText(QULocalizedString("Searching the catalogue is not available."));
        noResultsLabel_->show();
        return;
    }
    QUMediaDataFetcherManagedObject* job =
        helper->findMediaMatchingKeywords(keywords, selectedIdentifier(), countryCode_);
    // Kept from before the save, because searchEnded() may be given this identifier or the one in
    // job_ and accepts both.
    if (job)
        firstJobID_ = job->objectID();
    // The document can't be null here, since the helper was got from it.
    document->libraryManagedObjectContext()->processPendingChangesAndSave();
    // The identifier the job has once saved; the lookup may know it by the
    // one it had when it started.
    job_ = job && !job->isDeleted() ? job->objectID() : ManagedObjectID();
    // The pause runs even when no job was made, and the timer then gives the button back.
    enableFindButtonAfterSuitablePause();
}

void QUManualItemCreationSheetWindowController::enableFindButtonAfterSuitablePause()
{
    setFindButtonDisabled(true);
    // start() on a running timer begins the pause anew, so the button comes back a full second
    // after the last search unless searchEnded() frees it earlier.
    findButtonTimer_.start();
}

void QUManualItemCreationSheetWindowController::showMatches()
{
    QList<ManagedObject*> matches;
    // Without a job the list stays empty, which clears the rows of a job that has been deleted.
    if (QUMediaDataFetcherManagedObject* job = mediaDataFetcher())
        matches = job->disambiguations();
    if (matches != matches_->arrangedObjects() || matches.size() != matches_->arrangedObjects().size()) {
        QSet<ManagedObject*> now(matches.begin(), matches.end());
        const QList<ManagedObject*> shown = matches_->arrangedObjects();
        // Compared as sets, because the order of the arranged rows may differ from that of the
        // job. Matches A, B against shown rows B, A count as equal and are left alone; a third
        // match C makes the sets differ and replaces the content.
        if (now != QSet<ManagedObject*>(shown.begin(), shown.end()))
            matches_->setContent(matches);
    }
    // An empty list doesn't bring the label up here, as the search may still be running; only
    // searchEnded() can tell that nothing was found.
    if (!matches.isEmpty())
        noResultsLabel_->hide();
}

void QUManualItemCreationSheetWindowController::searchEnded(const ManagedObjectID& job, const Error& error)
{
    // The runner reports the end of searches in general, so those of other jobs are passed over. A
    // job dropped by nukeMediaDataFetcher() has left job_ null, and its late answer is ignored as
    // well.
    if (job_.isNull() || (job != job_ && job != firstJobID_))
        return;
    // Brings matches_ up to date first, since the test for an empty result below reads it.
    showMatches();
    // The search is over: another may start at once.
    findButtonTimer_.stop();
    setFindButtonDisabled(false);
    // Matches win over an error: if some arrived before the search failed, they stay and the error
    // isn't shown.
    if (!matches_->arrangedObjects().isEmpty())
        return;
    noResultsLabel_->setText(error ? error.localizedDescription() : QULocalizedString("No results found."));
    noResultsLabel_->show();
}

void QUManualItemCreationSheetWindowController::nukeMediaDataFetcher()
{
    // The order matters. The job is fetched while job_ still names it. The identifiers and rows
    // are then cleared before the deletion, so that notices set off by deleteJob() find no current
    // job and the view isn't left with rows of a deleted one.
    QUMediaDataFetcherManagedObject* job = mediaDataFetcher();
    job_ = ManagedObjectID();
    firstJobID_ = ManagedObjectID();
    matches_->setContent({});
    if (job)
        job->deleteJob();
}

void QUManualItemCreationSheetWindowController::endSheet()
{
    // The sheet ends once, however many paths lead here; the flag is set before done(), so a call
    // made from within it returns at once. Cancelling ends with Accepted too, so the dialog's
    // result doesn't tell whether something was added.
    if (ended_)
        return;
    ended_ = true;
    findButtonTimer_.stop();
    // The sheet goes by itself once it has ended.
    done(QDialog::Accepted);
}

void QUManualItemCreationSheetWindowController::ok()
{
    // The selection and rows are read before the sheet ends. The code after endSheet() still uses
    // members of this object, so closing must not delete the sheet on the spot.
    LibraryDocument* document = libraryDocument();
    const QList<qsizetype> selected = disambiguationView_->selectionIndexes();
    const QList<ManagedObject*> rows = disambiguationView_->representedObjects();
    endSheet();
    if (!document) {
        nukeMediaDataFetcher();
        return;
    }
    auto* helper = document->helper<LibraryDocumentAmazonHelper>();
    QList<QUMedia*> added;
    for (qsizetype index : selected) {
        // An index past the rows, or a row of another class, gives null and is skipped, without
        // stopping the other additions.
        auto* match = index < rows.size() ? dynamic_cast<QUAbstractAmazonAttributesHolderManagedObject*>(rows.at(index))
                                          : nullptr;
        if (!match)
            continue;
        QUMedia* item = match->mediumFromAddingThisToLibrary();
        if (!item)
            continue;
        // The full answer brings the cover with the rest.
        item->setToOne(nullptr, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
        // Without the helper the item is still added, but with only what the match held and no
        // cover.
        if (helper)
            helper->mediaDataFetcherForMedium(item, QUAmazonFetchKeyNameASIN, QUAmazonFetchTypeOverwriteSpecificMedium);
        added.append(item);
    }
    document->libraryManagedObjectContext()->processPendingChangesAndSave();
    // If no match could be added, the selection stays as it is and no undo is registered.
    if (!added.isEmpty()) {
        document->selectMedia(added, true);
        QString name;
        // One item is named by its title, several by the plural of the selected type, as one title
        // wouldn't describe them.
        if (added.size() > 1)
            name = LocalizedStrings::stringWithFormat(QULocalizedString("Add %@"),
                                                      {addMediumTypeiCapitalizedPluralLocalizedName()});
        else
            name = LocalizedStrings::stringWithFormat(
                QULocalizedString("Add \"%@\""), {added.first()->valueForKey(QUMediaBestKnownTitleKey).toString()});
        // Named and undoable: the additions are taken back by UUID.
        registerDeletionUndo(document, added, name);
    }
    // Comes last because the matches are the job's own disambiguations: dropping the job earlier
    // would take them away before the loop had used them.
    nukeMediaDataFetcher();
}

void QUManualItemCreationSheetWindowController::addBlankItem()
{
    LibraryDocument* document = libraryDocument();
    // Copied before the sheet ends, so that the item and its undo name use the type chosen when
    // the button was clicked.
    const QString type = selectedIdentifier();
    endSheet();
    if (!document) {
        nukeMediaDataFetcher();
        return;
    }
    QULibraryManagedObjectContext* context = document->libraryManagedObjectContext();
    auto* item = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
    if (!item) {
        nukeMediaDataFetcher();
        return;
    }
    item->setValueForKey(type, QStringLiteral("type"));
    // The library is set as the item's root shelf whatever is selected. The loop then adds the
    // item to the selected shelves of class QUYourShelf too and passes over the other kinds: with
    // two of those and one other selected, the item joins the two.
    item->setToOne(document->library(), QUShelfRootShelfRelationshipKey);
    for (ManagedObject* shelf : document->selectedShelves()) {
        if (dynamic_cast<QUYourShelf*>(shelf))
            shelf->addToMany(item, QUShelfMediaRelationshipKey);
    }
    context->processPendingChangesAndSave();
    // Selected before the edit action runs, as that action is given no item.
    document->selectMedia({item}, false);
    document->performAction(QStringLiteral("editNewMedium:"));
    registerDeletionUndo(document, {item},
                         LocalizedStrings::stringWithFormat(
                             QULocalizedString("Create Blank %@"),
                             {BKExtensions::iCapitalizedString(QUMedia::humanReadableNameForMediumType(type))}));
    nukeMediaDataFetcher();
}

void QUManualItemCreationSheetWindowController::cancel()
{
    // Unlike in ok(), the job can go first, since none of its matches is needed any more.
    nukeMediaDataFetcher();
    endSheet();
}

// QDialog calls this for Escape and for closing the window. Going through cancel() makes both drop
// the running job, as the Cancel button does.
void QUManualItemCreationSheetWindowController::reject()
{
    cancel();
}
