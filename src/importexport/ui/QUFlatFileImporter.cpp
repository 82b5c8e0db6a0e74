/*
 * Imports a delimited text file into a library through a sheet that previews it. A worker thread
 * opens the file and guesses its layout, then hands the reader to fileRead, which fills the
 * controls and the preview table. Each edit of a layout control is written into the reader's
 * layout and the preview is read again. Column names, the first-row flag and the medium type are
 * guessed from the preview and can be changed by the user. On Import, runImport moves the reader
 * into a FlatFileImport that outlives the sheet and reports to the document.
 */
#include "QUFlatFileImporter.h"

#include "BKLocalizedNibBundle.h"
#include "DelimitedTextLayout.h"
#include "DelimitedTextReader.h"
#include "Error.h"
#include "FilePanelFolders.h"
#include "FlatFileImport.h"
#include "FlatFileImportMapping.h"
#include "FlatFileRecordConverter.h"
#include "ImportExportLogging.h"
#include "LibraryDocument.h"
#include "LibraryDocumentServices.h"
#include "LocalizedStrings.h"
#include "Progress.h"
#include "QUFlatFileImportTableHeaderView.h"
#include "QUMedia.h"
#include "UserInterface.h"
#include "ui_QUFlatFileImporter.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QPointer>
#include <QStandardItemModel>
#include <QThreadPool>
#include <QTimer>
#include <QToolBar>

#include <sys/stat.h>

namespace {

// Only a regular file is read: a pipe or a device would keep the reading
// worker waiting for ever.
bool isRegularFile(const QString& path)
{
    // stat follows symbolic links, so a link to a regular file passes. A path that cannot be
    // examined counts as not regular.
    struct stat status { };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// This word stands for the tab character in the delimiter field. showLayout writes it and
// layoutChanged compares against it, so both have to take it from here.
QString tabTitle()
{
    return QULocalizedString("Tab");
}

// Every dropped scan log line goes to the document as a scan; a log that
// cannot be read is left alone (it is the scanner's, not an import).
void rescanLog(LibraryDocument* document, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcImportExport).noquote() << "The scan log could not be read:" << path << file.errorString();
        return;
    }
    // split keeps empty pieces: "a\nb\n" gives three strings, and the last one passed on is empty.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    QPointer<LibraryDocument> target(document);
    for (const QString& line : lines) {
        // Handling a scan may end with the document gone, so the pointer is tested again before
        // each line.
        if (!target)
            return;
        target->scannerSawString(line);
    }
}

}  // namespace

// Lets the user pick a file and opens the import sheet for it. The sheet is created with
// fileURLIsConstant false, which is what allows its Back button to bring this chooser up again.
QFileDialog* QUFlatFileImporter::runModalSheetForLibraryDocument(LibraryDocument* document, QWidget* window)
{
    if (!document)
        return nullptr;
    auto* chooser = new QFileDialog(window, QULocalizedString("Import"));
    chooser->setObjectName(QStringLiteral("importFileChooser"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFileMode(QFileDialog::ExistingFile);
    chooser->setAcceptMode(QFileDialog::AcceptOpen);
    chooser->setLabelText(QFileDialog::Accept, QULocalizedString("Next"));
    chooser->setWindowModality(Qt::WindowModal);
    FilePanelFolders::follow(chooser);
    QPointer<LibraryDocument> target(document);
    QPointer<QWidget> owner(window);
    connect(chooser, &QFileDialog::fileSelected, chooser, [target, owner](const QString& path) {
        // The sheet comes once the chooser has gone.
        QTimer::singleShot(0, target.data(), [target, owner, path] {
            // The document can go away between the choice and this deferred call. The sheet is not
            // kept here, as it shows itself from its constructor.
            if (target)
                new QUFlatFileImporter(target, owner, path, false);
        });
    });
    chooser->open();
    return chooser;
}

// Imports a file whose path is already known. Null means that no sheet was opened: there was no
// document, the path is not a regular file, or it was the scanner log, whose lines have then
// already been passed on.
QUFlatFileImporter* QUFlatFileImporter::runModalSheetForLibraryDocument(LibraryDocument* document, QWidget* window,
                                                                        const QString& path)
{
    if (!document)
        return nullptr;
    if (!isRegularFile(path)) {
        qCWarning(lcImportExport).noquote() << "Not a file to import, left alone:" << path;
        return nullptr;
    }
    if (QFileInfo(path).fileName() == LibraryDocument::ScannerLogFileName) {
        rescanLog(document, path);
        return nullptr;
    }
    return new QUFlatFileImporter(document, window, path, true);
}

QUFlatFileImporter::QUFlatFileImporter(LibraryDocument* document, QWidget* window, const QString& path,
                                       bool fileURLIsConstant)
    : QUSheetWindowController(document, window), ui_(std::make_unique<Ui::QUFlatFileImporter>()), path_(path),
      fileURLIsConstant_(fileURLIsConstant)
{
    setObjectName(QStringLiteral("flatFileImportSheet"));
    setWindowTitle(QULocalizedString("Import"));
    setAccessibleName(QULocalizedString("Import"));
    view_ = new QWidget(this);
    ui_->setupUi(view_);
    BKLocalizedNibBundle::localizeWindow(view_, QStringLiteral("QUFlatFileImporter"));
    // One pane: no pane buttons.
    toolbar()->hide();

    // Without an entity there is no mapping. The headers then offer no titles, loadPreview stops
    // early and runImport refuses.
    if (const EntityDescription* entity = FlatFileImport::itemEntity(document ? document->services() : nullptr))
        mapping_ = std::make_unique<FlatFileImportMapping>(entity);

    model_ = new QStandardItemModel(this);
    header_ = new QUFlatFileImportTableHeaderView(ui_->importedFilePreviewTableView);
    if (mapping_)
        header_->setColumnChoices(mapping_->columnNamesToMediaKeys().keys());
    QTableView* table = ui_->importedFilePreviewTableView;
    table->setModel(model_);
    table->setHorizontalHeader(header_);
    header_->setStretchLastSection(true);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setFocusPolicy(Qt::NoFocus);
    connect(header_, &QUFlatFileImportTableHeaderView::columnNameSelected, this, &QUFlatFileImporter::selectColumnName);

    QComboBox* types = ui_->importedMediaTypesPopUpButton;
    // Entry 0 means no single type, and the native types follow from entry 1. importedMediaType
    // and setImportedMediaType rely on this shift by one.
    types->addItem(QULocalizedString("Mixed types"));
    for (const QString& type : QUMedia::quindleLibraryNativeMediaTypes()) {
        QString name = QUMedia::humanReadablePluralNameForMediumType(type);
        if (!name.isEmpty())
            name[0] = name.at(0).toUpper();
        types->addItem(name, type);
    }
    // Connected only after the entries are in, because adding the first one to an empty combo box
    // already changes its current index.
    connect(types, &QComboBox::currentIndexChanged, this, &QUFlatFileImporter::setSelectedMediaTypeIndex);

    ui_->stringDelimiterField->addItem(tabTitle());
    connect(ui_->stringDelimiterField, &QComboBox::editTextChanged, this, &QUFlatFileImporter::layoutChanged);
    // textEdited fires only for typing, not for setText. The combo box and check box signals used
    // here also fire when code sets a value, which is why showLayout needs the showingLayout_
    // flag.
    connect(ui_->openingBracketField, &QLineEdit::textEdited, this, &QUFlatFileImporter::layoutChanged);
    connect(ui_->closingBracketField, &QLineEdit::textEdited, this, &QUFlatFileImporter::layoutChanged);
    connect(ui_->literalEscapingPopUpButton, &QComboBox::currentIndexChanged, this, &QUFlatFileImporter::layoutChanged);
    connect(ui_->allRowsHaveTheSameNumberOfColumns, &QCheckBox::toggled, this, &QUFlatFileImporter::layoutChanged);
    connect(ui_->ignoreBullets, &QCheckBox::toggled, this, &QUFlatFileImporter::layoutChanged);
    connect(ui_->importFirstRow, &QCheckBox::toggled, this, &QUFlatFileImporter::setImportFirstRow);
    connect(ui_->import, &QPushButton::clicked, this, [this] { close(ImportTag); });
    connect(ui_->back, &QPushButton::clicked, this, [this] { close(BackTag); });
    connect(ui_->cancel, &QPushButton::clicked, this, [this] { close(CancelTag); });
    // Import stays disabled until fileRead has received a reader.
    ui_->import->setEnabled(false);
    setHideMediaTypeWarning(true);
    // There is no reader yet, so this shows the default layout.
    showLayout();

    awakeFromNib();
    setContentBorderThickness(40);
    updateTitle();
    showSheet();
    // The reading starts last, so that its result is delivered to a sheet that is fully built.
    loadFile();
}

QUFlatFileImporter::~QUFlatFileImporter()
{
    // A worker may still be reading. It holds its own reference to the Progress, so cancelling and
    // letting go of it here does not pull it away.
    stopLoading();
}

void QUFlatFileImporter::stopLoading()
{
    if (loading_)
        loading_->cancel();
    loading_.reset();
}

void QUFlatFileImporter::loadFile()
{
    // The layout guess passes over the whole text: a worker does it, and
    // hands the reader back if the sheet is still there. A sheet that
    // closes first cancels it.
    QPointer<QUFlatFileImporter> self(this);
    const QString path = path_;
    stopLoading();
    loading_ = Progress::create();
    // The worker uses only its captured copies and never touches the sheet. The QPointer is merely
    // carried along and is tested back on the application's thread.
    QThreadPool::globalInstance()->start([self, path, loading = loading_] {
        Error error;
        // Shared so the queued call can be copied; only the sheet takes it.
        auto reader = std::make_shared<std::unique_ptr<DelimitedTextReader>>();
        // An exception must not leave the pool's thread, where nothing would catch it, so it is
        // turned into an Error and reported like any other failure.
        try {
            if (isRegularFile(path))
                *reader = DelimitedTextReader::open(path, &error, loading.get());
            else
                error =
                    Error::make(QStringLiteral("Quindle Library"), 0, QStringLiteral("Only files can be imported."));
        } catch (const std::exception& e) {
            error = Error::make(QStringLiteral("Quindle Library"), 0, QString::fromUtf8(e.what()));
        }
        // The call is queued to the application object, not to the sheet, since the sheet may be
        // gone by now. In that case the reader is freed together with the last copy of the lambda.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, reader, error] {
                if (self)
                    self->fileRead(std::move(*reader), error);
            },
            Qt::QueuedConnection);
    });
}

// Takes the worker's result on the application's thread. A null reader means failure or
// cancellation; a cancelled read returns silently, without even emitting fileLoaded.
void QUFlatFileImporter::fileRead(std::unique_ptr<DelimitedTextReader> reader, const Error& error)
{
    loading_.reset();
    // A read the sheet cancelled on its way out has nothing to show.
    if (!reader && error.code() == DelimitedTextReader::CancelledError
        && error.domain() == QStringLiteral("Quindle Library"))
        return;
    if (!reader) {
        // The table stays empty; the user may go Back for another file.
        if (LibraryDocument* document = libraryDocument())
            document->presentError(error ? error
                                         : Error::make(QStringLiteral("Quindle Library"), 0,
                                                       QULocalizedString("The file could not be read.")));
        emit fileLoaded();
        return;
    }
    reader_ = std::move(reader);
    // The controls have to show the guessed layout before the preview is built, and this call also
    // replaces the default values shown during loading.
    showLayout();
    loadPreview();
    ui_->import->setEnabled(true);
    emit fileLoaded();
}

// Copies the layout into the controls, from the reader if there is one and from a default layout
// otherwise. While the flag is set, layoutChanged ignores the signals these setters cause; without
// it, half-filled controls would be written back into the layout.
void QUFlatFileImporter::showLayout()
{
    showingLayout_ = true;
    DelimitedTextLayout defaults;
    const DelimitedTextLayout& layout = reader_ ? reader_->layout() : defaults;
    const QString delimiter = layout.fieldDelimiter();
    ui_->stringDelimiterField->setEditText(delimiter == QStringLiteral("\t") ? tabTitle() : delimiter);
    ui_->openingBracketField->setText(layout.openingBracket);
    ui_->closingBracketField->setText(layout.closingBracket);
    // The index of the pop-up's entry is the escaping value itself, so the entries have to keep
    // the order of the layout's constants.
    ui_->literalEscapingPopUpButton->setCurrentIndex(layout.literalEscaping);
    ui_->allRowsHaveTheSameNumberOfColumns->setChecked(layout.allRowsHaveTheSameNumberOfColumns);
    ui_->allRowsHaveTheSameNumberOfColumns->setText(numberOfColumnsString());
    ui_->ignoreBullets->setChecked(layout.ignoreBullets);
    ui_->sampleRecordString->setText(sampleRecordString());
    showingLayout_ = false;
}

// Carries the controls over to the reader's layout. The reference points into the reader, so the
// rewind in loadPreview already reads with the new values.
void QUFlatFileImporter::layoutChanged()
{
    if (showingLayout_ || !reader_)
        return;
    DelimitedTextLayout& layout = reader_->layout();
    const QString delimiter = ui_->stringDelimiterField->currentText();
    // An emptied field keeps the previous delimiter, so clearing it in order to type another does
    // not leave the reader without one.
    if (delimiter == tabTitle())
        layout.setStringDelimiter(QStringLiteral("\t"));
    else if (!delimiter.isEmpty())
        layout.setStringDelimiter(delimiter);
    layout.openingBracket = ui_->openingBracketField->text();
    layout.closingBracket = ui_->closingBracketField->text();
    // A combo box without a current entry reports -1, which is raised to 0 here.
    layout.literalEscaping = std::max(0, ui_->literalEscapingPopUpButton->currentIndex());
    layout.allRowsHaveTheSameNumberOfColumns = ui_->allRowsHaveTheSameNumberOfColumns->isChecked();
    layout.ignoreBullets = ui_->ignoreBullets->isChecked();
    ui_->sampleRecordString->setText(sampleRecordString());
    loadPreview();
}

// Reads the first records again and derives the headers, column names, first-row flag and medium
// type from them. This happens after every layout change, so titles and the first-row setting
// chosen by hand are replaced by fresh guesses, while a chosen medium type is kept.
void QUFlatFileImporter::loadPreview()
{
    if (!reader_ || !mapping_)
        return;
    Error error;
    // If rewinding fails, the table keeps showing what it had.
    if (!reader_->rewind(&error)) {
        qCWarning(lcImportExport).noquote() << "The preview could not be read:" << error.plainDescription();
        return;
    }
    QList<QStringList> records;
    DelimitedTextReader::Record record;
    // The count is tested first, so no record beyond the preview is read.
    while (records.size() < PreviewRecordCount && reader_->nextRecord(&record))
        records.append(record.fields);
    if (records.isEmpty())
        return;
    headers_ = records.first();
    const FlatFileImportMapping::HeaderGuess guess = mapping_->guessColumnNames(headers_);
    records_ = records;
    importFirstRow_ = guess.importFirstRow;
    QStringList names = guess.columnNames;
    // A first row that is data says nothing about the columns, so each column starts out as not
    // imported.
    if (importFirstRow_)
        names = QStringList(names.size(), FlatFileImportMapping::DoNotImport);
    columnNames_ = names;
    // Only an undecided type is guessed. Index 0 also stands for mixed types, so that choice is
    // open to a new guess as well.
    if (selectedMediaTypeIndex_ == 0) {
        const QString type =
            mapping_->guessMediaType(headers_, columnNames_, !importFirstRow_, QFileInfo(path_).fileName());
        setImportedMediaType(type);
    }
    reloadTable();
}

// Rebuilds the table from records_, columnNames_ and importFirstRow_, with the column count taken
// from the reader's layout.
void QUFlatFileImporter::reloadTable()
{
    const int columns = reader_ ? std::max(1, reader_->layout().numberOfColumns) : 0;
    model_->clear();
    // clear() also drops the columns and header data. The count has to be set before the titles,
    // because setHeaderData refuses sections that do not exist.
    model_->setColumnCount(columns);
    for (const QStringList& fields : std::as_const(records_)) {
        QList<QStandardItem*> row;
        // Rows are fitted to the column count: with 4 columns, a record of 2 fields gets 2 empty
        // cells, and a fifth field is not shown.
        for (int column = 0; column < columns; ++column)
            row.append(new QStandardItem(column < fields.size() ? fields.at(column) : QString()));
        model_->appendRow(row);
    }
    for (int column = 0; column < columns; ++column) {
        const QString title = columnNames_.value(column);
        model_->setHeaderData(column, Qt::Horizontal, title.isEmpty() ? QULocalizedString("Do Not Import") : title);
        // The display role holds what the user reads, and the user role holds the title itself,
        // which the header menu compares to tick the current entry.
        model_->setHeaderData(column, Qt::Horizontal, title, Qt::UserRole);
    }
    {
        // Without the blocker the check box would call setImportFirstRow while the table is still
        // being rebuilt.
        const QSignalBlocker blocker(ui_->importFirstRow);
        ui_->importFirstRow->setChecked(importFirstRow_);
    }
    ui_->allRowsHaveTheSameNumberOfColumns->setText(numberOfColumnsString());
    adjustTableWidth();
    // The selection comes last, since clearing the model has removed the earlier one along with
    // its rows.
    showFirstRowSelection();
}

void QUFlatFileImporter::adjustTableWidth()
{
    QTableView* table = ui_->importedFilePreviewTableView;
    table->resizeColumnsToContents();
    // The last column fills what is left of the view (stretchLastSection).
}

void QUFlatFileImporter::showFirstRowSelection()
{
    QItemSelectionModel* selection = ui_->importedFilePreviewTableView->selectionModel();
    if (!selection)
        return;
    selection->clearSelection();
    // Not imported, the first row is the header row: shown selected.
    if (!importFirstRow_ && model_->rowCount() > 0)
        selection->select(model_->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Serves both the check box and calls from code. The blocker stops the check box from calling back
// in here, and the column names stay as they are.
void QUFlatFileImporter::setImportFirstRow(bool importFirstRow)
{
    importFirstRow_ = importFirstRow;
    {
        const QSignalBlocker blocker(ui_->importFirstRow);
        ui_->importFirstRow->setChecked(importFirstRow);
    }
    showFirstRowSelection();
}

bool QUFlatFileImporter::hideMediaTypeWarning() const
{
    return ui_->mediaTypeWarning->isHidden();
}

void QUFlatFileImporter::setHideMediaTypeWarning(bool hide)
{
    ui_->mediaTypeWarning->setHidden(hide);
}

void QUFlatFileImporter::setSelectedMediaTypeIndex(int index)
{
    const int count = ui_->importedMediaTypesPopUpButton->count();
    // An index outside the pop-up falls back to 0, mixed types.
    index = index >= 0 && index < count ? index : 0;
    selectedMediaTypeIndex_ = index;
    if (ui_->importedMediaTypesPopUpButton->currentIndex() != index) {
        const QSignalBlocker blocker(ui_->importedMediaTypesPopUpButton);
        ui_->importedMediaTypesPopUpButton->setCurrentIndex(index);
    }
    // Picking a type answers the warning that runImport shows when it cannot tell the type, so the
    // warning goes away.
    if (index != 0)
        setHideMediaTypeWarning(true);
    updateTitle();
}

QString QUFlatFileImporter::importedMediaType() const
{
    // An empty string means mixed types. Entry 3 of the pop-up is item 2 of the native list.
    if (selectedMediaTypeIndex_ <= 0)
        return {};
    return QUMedia::quindleLibraryNativeMediaTypes().value(selectedMediaTypeIndex_ - 1);
}

void QUFlatFileImporter::setImportedMediaType(const QString& type)
{
    // An empty or unknown type gives -1 and so selects entry 0. A type at position 2 selects entry
    // 3.
    const qsizetype position = type.isEmpty() ? -1 : QUMedia::quindleLibraryNativeMediaTypes().indexOf(type);
    setSelectedMediaTypeIndex(position < 0 ? 0 : int(position) + 1);
}

// Gives every table column exactly one name. Surplus names are dropped, and missing names or names
// the mapping does not know become DoNotImport.
void QUFlatFileImporter::setColumnNames(const QStringList& names)
{
    const int columns = model_->columnCount();
    QStringList chosen;
    for (int column = 0; column < columns; ++column) {
        const QString name = names.value(column);
        chosen.append(
            mapping_ && mapping_->columnNamesToMediaKeys().contains(name) ? name : FlatFileImportMapping::DoNotImport);
    }
    columnNames_ = chosen;
    for (int column = 0; column < columns; ++column) {
        const QString title = columnNames_.at(column);
        model_->setHeaderData(column, Qt::Horizontal, title.isEmpty() ? QULocalizedString("Do Not Import") : title);
        model_->setHeaderData(column, Qt::Horizontal, title, Qt::UserRole);
    }
}

void QUFlatFileImporter::selectColumnName(int column, const QString& title)
{
    QStringList names = columnNames_;
    // The list may be shorter than the table, so it is filled up until the chosen column exists:
    // with 1 name and column 3, three entries are added before the title is set.
    while (names.size() <= column)
        names.append(FlatFileImportMapping::DoNotImport);
    names[column] = title;
    setColumnNames(names);
}

QString QUFlatFileImporter::importedFileNameHeader() const
{
    const QString type = importedMediaType();
    const QString kind =
        type.isEmpty() ? QULocalizedString("Mixed types") : QUMedia::humanReadablePluralNameForMediumType(type);
    QString name = QFileInfo(path_).fileName();
    if (name.isEmpty())
        name = QULocalizedString("file");
    return QULocalizedString("Import %1 from \"%2\"").arg(kind, name);
}

QString QUFlatFileImporter::numberOfColumnsString() const
{
    const int columns = reader_ ? reader_->layout().numberOfColumns : 1;
    const QString format =
        columns == 1 ? QULocalizedString("All rows have %i column") : QULocalizedString("All rows have %i columns");
    // The localized text carries %i, which QString::arg does not recognise, so the number is put
    // in by replacement.
    return QString(format).replace(QStringLiteral("%i"), QString::number(columns));
}

// Builds an example record that shows how the current brackets and escaping look in a file. With a
// double quote as both brackets, Doubled gives "words ""inner quotes"" words" and Backslash gives
// "words \"inner quotes\" words".
QString QUFlatFileImporter::sampleRecordString() const
{
    DelimitedTextLayout defaults;
    const DelimitedTextLayout& layout = reader_ ? reader_->layout() : defaults;
    const QString& open = layout.openingBracket;
    const QString& close = layout.closingBracket;
    QString innerOpen;
    QString innerClose;
    switch (layout.literalEscaping) {
    case DelimitedTextLayout::Backslash:
        innerOpen = innerClose = QStringLiteral("\\");
        break;
    case DelimitedTextLayout::Doubled:
        innerOpen = open;
        innerClose = close;
        break;
    default:
        break;
    }
    const QString words = QULocalizedString("words");
    return open + words + u' ' + innerOpen + open + QULocalizedString("inner quotes") + innerClose + close + u' '
        + words + close;
}

void QUFlatFileImporter::updateTitle()
{
    ui_->sheetTitleView->setText(importedFileNameHeader());
    const QString type = importedMediaType();
    const QString name = type.isEmpty() ? QStringLiteral("Medium") : type;
    const QPixmap image(QStringLiteral(":/shelficons/%1_lg.png").arg(name));
    // Scaling a null pixmap makes Qt print a warning, so a type without an icon sets the null
    // pixmap as it is.
    ui_->importedMediaTypeImage->setPixmap(
        image.isNull() ? image : image.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Escape arrives here and is sent through close, so that a running read is stopped just as with
// the Cancel button.
void QUFlatFileImporter::reject()
{
    close(CancelTag);
}

// All three buttons and Escape end the sheet here. For Import the work comes first, and the sheet
// stays open if runImport returns false.
void QUFlatFileImporter::close(int tag)
{
    if (tag == ImportTag && !runImport())
        return;
    // Both are fetched before done() ends the sheet. The QPointers then show whether the document
    // and the window are still there for the chooser.
    QPointer<LibraryDocument> document(libraryDocument());
    QPointer<QWidget> window(parentWidget());
    // Back returns to the chooser only if the file came from it. With a path given from outside,
    // Back just closes the sheet.
    const bool reopenChooser = tag == BackTag && !fileURLIsConstant_;
    stopLoading();
    done(tag);
    if (reopenChooser && document)
        runModalSheetForLibraryDocument(document, window);
}

// Starts the import and returns whether the sheet may close. False leaves the reader in place, so
// the user can correct the settings and try again.
bool QUFlatFileImporter::runImport()
{
    LibraryDocument* document = libraryDocument();
    if (!document || !reader_ || !mapping_)
        return false;
    const FlatFileRecordConverter::Settings settings{.columnNames = columnNames_,
                                                     .headers = headers_,
                                                     .importFirstRow = importFirstRow_,
                                                     .mediaType = importedMediaType()};
    LibraryServices* services = document->services();
    // No type chosen and no column that gives one: the sheet says so and
    // stays.
    FlatFileRecordConverter converter(FlatFileImport::itemEntity(services));
    // This converter only checks the settings before the reader is given away. The import receives
    // the same settings for its own use.
    if (!converter.prepare(settings)) {
        setHideMediaTypeWarning(false);
        return false;
    }
    // The import belongs to the document from now on; the sheet goes.
    auto* import = new FlatFileImport(services, std::move(reader_), settings, document);
    Error error;
    // The reader has already been moved into the import, so the sheet could not try again after a
    // failed start. It returns true to close, and the document shows the error.
    if (!import->start(&error)) {
        delete import;
        document->presentError(error);
        return true;
    }
    const std::shared_ptr<Progress> progress = import->progress();
    // Queued, so that cancel runs from the event loop and not in the middle of the code that
    // emitted the signal.
    connect(progress.get(), &Progress::cancelled, import, &FlatFileImport::cancel, Qt::QueuedConnection);
    QPointer<LibraryDocument> target(document);
    // The document is the receiver, so the connection ends with it. The lambda also holds a
    // reference to the progress, which keeps it alive until the result is in.
    connect(import, &FlatFileImport::finished, document,
            [import, progress, target](const FlatFileImport::Result& result) {
                // The progress ends for every outcome, before anything is shown. A failure then
                // presents its error, an import with problem rows lists them, and the other
                // outcomes stay silent.
                progress->finish();
                import->deleteLater();
                if (!target)
                    return;
                if (result.outcome == FlatFileImport::Outcome::Failed) {
                    target->presentError(result.error);
                    return;
                }
                if (result.outcome == FlatFileImport::Outcome::Imported && !result.problems.isEmpty()) {
                    if (UserInterface* ui = target->userInterface())
                        ui->alert(UserInterface::AlertStyle::Informational,
                                  QULocalizedString("Some rows could not be imported as they stood.").trimmed(),
                                  result.problems.report(), {QULocalizedString("OK")});
                }
            });
    // Closing the library meanwhile discards the import while the library
    // can still roll it back.
    connect(document, &LibraryDocument::aboutToClose, import, [import, progress] {
        progress->finish();
        delete import;
    });
    // A document without a user interface still runs the import, only without a progress display.
    if (UserInterface* ui = document->userInterface())
        ui->showProgress(progress,
                         {.title = QULocalizedString("Importing media..."),
                          .leftImageName = QStringLiteral("hud-icon-folder"),
                          .cancellable = true});
    return true;
}
