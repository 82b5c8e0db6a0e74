/*
 * Lets the user of a new library choose between an empty start and the sample library, then fills
 * the library by the answer. The entry point builds the dialog and returns while it is still open.
 * The button and Escape both reach QDialog::finished, and sheetDidEnd does the work from there: it
 * loads the samples if they were chosen, adds the default friends, saves, and records the answer
 * in the user defaults. startEmptyWithoutAsking skips the dialog and records nothing.
 */
#include "QUFirstLaunchImportOptionsSheetWindowController.h"

#include "BKLocalizedNibBundle.h"
#include "Error.h"
#include "FirstLaunchImportOptions.h"
#include "LibraryDocument.h"
#include "LibraryDocumentAmazonHelper.h"
#include "LocalizedStrings.h"
#include "QUFriend.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "UserDefaults.h"
#include "ui_QUFirstLaunchImportOptionsSheet.h"

#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

void addDefaultFriendsTo(LibraryDocument* document)
{
    // A null document and a library of another class both make the cast yield null, and then no
    // friends are added.
    if (auto* library = dynamic_cast<QULibraryManagedObject*>(document ? document->library() : nullptr))
        QUFriend::addDefaultFriendsToLibrary(library);
}

void recordFirstLaunchAnswer()
{
    UserDefaults::standard().setBool(FirstLaunchImportOptions::AnsweredPreferenceName, true);
    UserDefaults::standard().synchronize();
}

}  // namespace

QUFirstLaunchImportOptionsSheetWindowController*
QUFirstLaunchImportOptionsSheetWindowController::runModalSheetForLibraryDocument(LibraryDocument* document,
                                                                                 QWidget* window)
{
    if (!document)
        return nullptr;
    auto* sheet = new QUFirstLaunchImportOptionsSheetWindowController(document, window);
    sheet->open();
    return sheet;
}

void QUFirstLaunchImportOptionsSheetWindowController::startEmptyWithoutAsking(LibraryDocument* document)
{
    addDefaultFriendsTo(document);
    if (document && document->libraryManagedObjectContext())
        document->libraryManagedObjectContext()->processPendingChangesAndSave();
}

QUFirstLaunchImportOptionsSheetWindowController::QUFirstLaunchImportOptionsSheetWindowController(
    LibraryDocument* document, QWidget* window)
    : QDialog(window), libraryDocument_(document), ui_(std::make_unique<Ui::QUFirstLaunchImportOptionsSheet>())
{
    setObjectName(QStringLiteral("firstLaunchImportOptionsSheet"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QULocalizedString("Welcome"));
    setAccessibleName(QULocalizedString("Welcome"));
    auto* content = new QWidget(this);
    ui_->setupUi(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    BKLocalizedNibBundle::localizeWindow(content, QStringLiteral("QUFirstLaunchImportOptionsSheet"));
    // The accessible names copy the button texts, so this loop has to follow localizeWindow to
    // pick up the texts the user sees.
    for (QAbstractButton* button :
         {static_cast<QAbstractButton*>(ui_->emptyLibraryButton),
          static_cast<QAbstractButton*>(ui_->sampleLibraryButton), static_cast<QAbstractButton*>(ui_->okButton)})
        button->setAccessibleName(button->text());
    connect(ui_->okButton, &QPushButton::clicked, this, &QUFirstLaunchImportOptionsSheetWindowController::ok);
    // Closing the sheet any other way (Escape) is an answer too: the
    // library starts as the sheet shows it.
    connect(this, &QDialog::finished, this, &QUFirstLaunchImportOptionsSheetWindowController::sheetDidEnd);
}

QUFirstLaunchImportOptionsSheetWindowController::~QUFirstLaunchImportOptionsSheetWindowController() = default;

int QUFirstLaunchImportOptionsSheetWindowController::firstLaunchImportOption() const
{
    // With neither button checked the answer counts as an empty start.
    return ui_->sampleLibraryButton->isChecked() ? FirstLaunchImportOptions::LoadSampleLibraryOption
                                                 : FirstLaunchImportOptions::StartEmptyOption;
}

void QUFirstLaunchImportOptionsSheetWindowController::setFirstLaunchImportOption(int option)
{
    // Any value other than the sample option selects the empty library, so an unknown number
    // cannot bring in samples.
    if (option == FirstLaunchImportOptions::LoadSampleLibraryOption)
        ui_->sampleLibraryButton->setChecked(true);
    else
        ui_->emptyLibraryButton->setChecked(true);
}

void QUFirstLaunchImportOptionsSheetWindowController::ok()
{
    // done() emits finished, which runs sheetDidEnd. Escape gets there with code 0, so the return
    // code has no say in what is loaded.
    done(1);
}

void QUFirstLaunchImportOptionsSheetWindowController::sheetDidEnd()
{
    // The document can be destroyed while the sheet is open. The QPointer is then null, and
    // nothing is added, saved or recorded.
    if (!libraryDocument_)
        return;
    if (firstLaunchImportOption() == FirstLaunchImportOptions::LoadSampleLibraryOption)
        loadSampleLibrary();
    // This also runs after a failed sample load, because loadSampleLibrary reports its own error
    // and returns normally.
    addDefaultFriendsTo(libraryDocument_);
    if (QULibraryManagedObjectContext* context = libraryDocument_->libraryManagedObjectContext())
        context->processPendingChangesAndSave();
    recordFirstLaunchAnswer();
}

void QUFirstLaunchImportOptionsSheetWindowController::loadSampleLibrary()
{
    Error error;
    const std::optional<QString> list =
        FirstLaunchImportOptions::readSampleList(FirstLaunchImportOptions::sampleListPath(), &error);
    // Without a list the user sees the reason, and control goes back to sheetDidEnd, which still
    // adds the friends and records the answer.
    if (!list) {
        libraryDocument_->presentError(error);
        return;
    }
    auto* lookups = libraryDocument_->helper<LibraryDocumentAmazonHelper>();
    if (!lookups)
        return;
    // Each entry of the list starts one lookup by number and country, in list order. An empty list
    // starts none.
    for (const FirstLaunchImportOptions::SampleEntry& entry : FirstLaunchImportOptions::sampleEntries(*list))
        lookups->loadMediumFromScannedString(entry.number, entry.country, {}, false);
    if (QULibraryManagedObjectContext* context = libraryDocument_->libraryManagedObjectContext())
        context->processPendingChangesAndSave();
}
