/*
 * Builds the preferences sheet's panes once, ties their controls to stored settings and names the
 * panes for the toolbar. The constructor sets up the form, fills and binds the controls, connects
 * the Done buttons and calls awakeFromNib last, when the panes are complete. From then on a
 * changed control passes through its KeyPathBinding straight to the standard UserDefaults, with no
 * apply step in between. However the sheet ends, its finished signal has the defaults
 * synchronized.
 */
#include "QUPreferencesSheetController.h"

#include "ui_QUPreferencesPanes.h"

#include "BKValuePopUpButton.h"
#include "CatalogueStores.h"
#include "KeyPathBinding.h"
#include "LibraryDocumentSharingHelper.h"
#include "LibraryDocumentSpeakToFindHelper.h"
#include "LocalizedStrings.h"
#include "NearbyLibraries.h"
#include "QUApplication.h"
#include "QUBarcodeVideoPreviewView.h"
#include "QUCoverView.h"
#include "QULoan.h"
#include "QUSpeechManager.h"
#include "SourceSettings.h"
#include "UserDefaults.h"

#include <QAction>
#include <QPushButton>

QUPreferencesSheetController::QUPreferencesSheetController(LibraryDocument* document, QWidget* window,
                                                           const QVariantList& countries)
    : QUSheetWindowController(document, window), panes_(std::make_unique<Ui::QUPreferencesPanes>())
{
    setObjectName(QStringLiteral("QUPreferences"));
    setWindowTitle(QULocalizedString("Preferences"));
    setAccessibleName(windowTitle());
    // The panes' views move into the sheet as they are chosen; their form
    // stays hidden.
    auto* form = new QWidget(this);
    // This call gives panes_ its widget pointers, so it has to run before bindControls and the
    // Done connections, which use them. The widgets are deleted through Qt's parent chain, not by
    // panes_, which only points at them.
    panes_->setupUi(form);
    form->hide();
    bindControls(countries);
    for (QPushButton* done : {panes_->catalogueDone, panes_->displayDone, panes_->speechDone, panes_->calendarDone,
                              panes_->scannersDone, panes_->updatesDone, panes_->sharingDone})
        connect(done, &QPushButton::clicked, this, &QUPreferencesSheetController::closePreferencesPanel);
    // QDialog emits finished for every result code, so leaving with Escape writes the settings
    // just as a Done button does.
    connect(this, &QDialog::finished, this, [] { UserDefaults::standard().synchronize(); });
    awakeFromNib();
}

// Defined here, where the generated header is included, because unique_ptr needs the complete type
// to delete it.
QUPreferencesSheetController::~QUPreferencesSheetController() = default;

QStringList QUPreferencesSheetController::toolbarSelectableItemIdentifiers() const
{
    return {CatalogueIdentifier, DisplayIdentifier, SpeechIdentifier,  CalendarIdentifier,
            ScannersIdentifier,  UpdatesIdentifier, SharingIdentifier};
}

// Makes a new action on each call, with the sheet as its parent. Identifiers that are not in the
// table go to the base class.
QAction* QUPreferencesSheetController::toolbarItemForItemIdentifier(const QString& identifier)
{
    static const QHash<QString, const char*> titles = {
        {CatalogueIdentifier, "Catalogue"}, {DisplayIdentifier, "Display"},   {SpeechIdentifier, "Speech"},
        {CalendarIdentifier, "Calendar"},   {ScannersIdentifier, "Scanners"}, {UpdatesIdentifier, "Updates"},
        {SharingIdentifier, "Sharing"},
    };
    // An identifier the table lacks gives a null pointer, which the next test relies on.
    const char* title = titles.value(identifier);
    if (!title)
        return QUSheetWindowController::toolbarItemForItemIdentifier(identifier);
    return new QAction(QULocalizedString(title), this);
}

void QUPreferencesSheetController::closePreferencesPanel()
{
    done(QDialog::Accepted);
}

void QUPreferencesSheetController::bindControls(const QVariantList& countries)
{
    UserDefaults* defaults = &UserDefaults::standard();
    const auto bind = [defaults](QWidget* control, const char* property, const QString& key) {
        new KeyPathBinding(control, property, defaults, key);
    };

    Ui::QUPreferencesPanes& p = *panes_;
    // The entries go in before the binding is made, here and for the two pop-ups below, so that
    // they exist when the binding first uses selectedValue.
    p.countryPopUp->addItemWithValue(QULocalizedString("Automatic"), QString());
    for (const QVariant& country : countries) {
        const QVariantMap entry = country.toMap();
        p.countryPopUp->addItemWithValue(entry.value(QStringLiteral("countryName")).toString(),
                                         entry.value(QStringLiteral("countryCode")).toString());
    }
    bind(p.countryPopUp, "selectedValue", QUAmazonCountryCodePreferenceName);
    bind(p.offlineCheckBox, "checked", catalogue::SourceSettings::offlinePreferenceName);

    p.viewModePopUp->addItemWithValue(QULocalizedString("Bookshelf"), 0);
    p.viewModePopUp->addItemWithValue(QULocalizedString("List"), 1);
    bind(p.viewModePopUp, "selectedValue", QUApplication::MediaUseListModePreferenceName);
    // The number is what gets stored, not the title: choosing Medium keeps 256, so a change of
    // language leaves the saved setting valid.
    p.coverSizePopUp->addItemWithValue(QULocalizedString("Small"), 128);
    p.coverSizePopUp->addItemWithValue(QULocalizedString("Medium"), 256);
    p.coverSizePopUp->addItemWithValue(QULocalizedString("Large"), 512);
    bind(p.coverSizePopUp, "selectedValue", QUApplication::CoverImageMaximumHeightInPixelsPreferenceName);
    // Ticked means off for this box, and likewise for the boxes about speaking, speak-to-find and
    // update reminders: the setting behind each is worded in the negative.
    bind(p.animationsOffCheckBox, "checked", QUCoverView::AnimationsAreDisabledPreferenceName);
    bind(p.smallShelfIconsCheckBox, "checked", QUApplication::SourceIconIsSmallPreferenceName);
    bind(p.shelfTalkersCheckBox, "checked", QUCoverView::ShowShelfTalkersPreferenceName);

    bind(p.doNotSpeakCheckBox, "checked", QULibraryDoNotSpeakPreferenceName);
    bind(p.speakToFindOffCheckBox, "checked", QUSpeechRecognitionOffPreferenceName);
    bind(p.calendarSyncCheckBox, "checked", QUSyncWithCalendarStorePreferenceName);
    bind(p.laserTracesCheckBox, "checked", QUBarcodeVideoPreviewView::ShowLaserTracesPreferenceName);
    bind(p.doNotRemindCheckBox, "checked", QUApplication::DoNotRemindForUpdatesPreferenceName);
    bind(p.shareLibraryCheckBox, "checked", LibraryDocumentSharingHelper::SharingEnabledPreference);
    bind(p.browseNearbyCheckBox, "checked", NearbyLibraries::BrowsingEnabledPreference);
}
