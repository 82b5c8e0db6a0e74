/*
 * Builds the export sheet and carries an export from the chosen pane to the written file. The
 * constructor creates one exporter per format, builds a pane for it and selects the pane last
 * used; the panes write their settings to the user defaults, or to the exporter for field ticks.
 * Pressing Export moves the exporter from the sheet to the document, closes the sheet and opens a
 * save chooser, whose path goes to runExport. That function ties together the exporter, its
 * progress and the document, and deletes the exporter when the file is done, its helper processes
 * have ended, or the library closes.
 */
#include "QUExportSheetWindowController.h"

#include "BKLocalizedNibBundle.h"
#include "Error.h"
#include "ExportLogging.h"
#include "KeyPathBinding.h"
#include "LibraryDocument.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryDocumentServices.h"
#include "LocalizedStrings.h"
#include "Progress.h"
#include "QUBibliographyExporter.h"
#include "QUBookendsExporter.h"
#include "QUDelimitedTextExporter.h"
#include "QUExcelExporter.h"
#include "QUMediaArrayController.h"
#include "QUXMLExporter.h"
#include "UserDefaults.h"
#include "UserInterface.h"
#include "ui_QUBibliographyExporter.h"
#include "ui_QUBookendsExporter.h"
#include "ui_QUDelimitedTextExporter.h"
#include "ui_QUExcelExporter.h"
#include "ui_QUXMLExporter.h"

#include <QAction>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QStandardItemModel>
#include <QStandardPaths>

#include <algorithm>

namespace {

const QString XMLIdentifier = QStringLiteral("QUXMLExporter");
const QString BibliographyIdentifier = QStringLiteral("QUBibliographyExporter");
const QString BookendsIdentifier = QStringLiteral("QUBookendsExporter");
const QString DelimitedTextIdentifier = QStringLiteral("QUDelimitedTextExporter");
const QString ExcelIdentifier = QStringLiteral("QUExcelExporter");

// The after-export step (asking which program opens the file, or showing
// it) runs beside the exporter; it goes once that is over.
void deleteWhenIdle(QObject* exporter)
{
    // Only direct children of these two kinds count as unfinished work; other children do not hold
    // up the deletion.
    const auto pending = [exporter] {
        QList<QObject*> busy;
        for (QObject* child : exporter->children()) {
            if (qobject_cast<QProcess*>(child) || qobject_cast<QDBusPendingCallWatcher*>(child))
                busy.append(child);
        }
        return busy;
    };
    const QList<QObject*> busy = pending();
    if (busy.isEmpty()) {
        exporter->deleteLater();
        return;
    }
    // Checks again whenever one of the busy children is destroyed. With two of them, the first to
    // go finds one left and waits on; the second finds none and the exporter is deleted. The
    // queued connection runs the check after the child's destructor has finished, and using the
    // exporter as context drops it if the exporter goes first.
    for (QObject* child : busy)
        QObject::connect(
            child, &QObject::destroyed, exporter, [exporter] { deleteWhenIdle(exporter); }, Qt::QueuedConnection);
}

// The icon named by a desktop entry's "Icon" key, or a null icon.
QIcon desktopEntryIcon(const QString& desktopFileName)
{
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopFileName);
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    // Tracks whether the current line belongs to the main group. Another group header, such as
    // that of a desktop action, turns it off, so an icon given there is not taken.
    bool inEntry = false;
    // Desktop entries are small; the first 64 KiB hold the group.
    for (const QByteArray& raw : file.read(64 * 1024).split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'['))
            inEntry = line == QStringLiteral("[Desktop Entry]");
        else if (inEntry && line.startsWith(QStringLiteral("Icon="))) {
            // Skips the five characters of "Icon=": "Icon=editor" gives "editor", which is looked
            // up in the icon theme, while an absolute path is loaded as a file. A translated key
            // such as "Icon[de]=" does not match the prefix.
            const QString name = line.mid(5).trimmed();
            return QDir::isAbsolutePath(name) ? QIcon(name) : QIcon::fromTheme(name);
        }
    }
    return {};
}

// The receiving application's icon with the blue arrow over its corner.
QIcon iconWithArrow(const QIcon& application)
{
    constexpr int Side = 64;
    QPixmap picture(Side, Side);
    // A new pixmap's contents are undefined, so it must be cleared before anything transparent is
    // drawn on it.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The icon may supply a picture smaller than 64 by 64; it then sits in the top left corner.
    painter.drawPixmap(0, 0, application.pixmap(Side, Side));
    painter.drawPixmap(0, 0, QPixmap(QStringLiteral(":/importexport/blue_arrow.png")));
    painter.end();
    return QIcon(picture);
}

// Both parts must match, since another domain may use the same code number for a real failure.
bool isCancellation(const Error& error)
{
    return error.domain() == QUExporter::ErrorDomain && error.code() == QUExporter::CancelledErrorCode;
}

// Writes the file under the progress panel; errors other than a cancel
// are shown.
void runExport(QUExporter* exporter, LibraryDocument* document, const QString& path)
{
    // A holder for a progress that does not exist yet: the handlers are connected before
    // exportToFile() returns it, and they share the holder so they see the value once it is filled
    // in. Until then it is null, hence their checks.
    auto progress = std::make_shared<std::shared_ptr<Progress>>();
    QPointer<LibraryDocument> target(document);
    QObject::connect(exporter, &QUExporter::exportFinished, exporter,
                     [exporter, progress, target](const QString&, const Error& error) {
                         if (*progress)
                             (*progress)->finish();
                         // Not deleted outright: this runs inside the exporter's own signal, and
                         // an after-export process may still be its child.
                         deleteWhenIdle(exporter);
                         if (error && !isCancellation(error) && target)
                             target->presentError(error);
                     });
    // Closing the library stops the export first: its worker reads the
    // library.
    QObject::connect(document, &LibraryDocument::aboutToClose, exporter, [exporter, progress] {
        if (*progress)
            (*progress)->finish();
        delete exporter;
    });
    *progress = exporter->exportToFile(path);
    // An export that is already over by the time exportToFile() returns gets no panel.
    if (UserInterface* ui = document->userInterface(); ui && !(*progress)->isFinished())
        ui->showProgress(*progress,
                         {.title = QULocalizedString("Exporting media..."),
                          .leftImageName = QStringLiteral("hud-icon-folder"),
                          .cancellable = true});
}

}  // namespace

void QUExportSheetWindowController::registerDefaults(UserDefaults& defaults)
{
    // Leaves a default registered earlier in place, so repeated calls change nothing.
    if (!defaults.registeredDefaults().contains(QUExportSelectedExporterPreferenceName))
        defaults.registerDefaults({{QUExportSelectedExporterPreferenceName, ExcelIdentifier}});
}

QUExportSheetWindowController* QUExportSheetWindowController::runModalSheetForLibraryDocument(LibraryDocument* document,
                                                                                              QWidget* window)
{
    return QUSheetWindowController::runModalSheetForLibraryDocument<QUExportSheetWindowController>(document, window);
}

QUExportSheetWindowController::QUExportSheetWindowController(LibraryDocument* document, QWidget* window)
    : QUSheetWindowController(document, window)
{
    // The defaults must be registered before the stored choice is read at the end of this
    // constructor.
    UserDefaults& defaults = UserDefaults::standard();
    registerDefaults(defaults);
    setObjectName(QStringLiteral("exportSheet"));
    setWindowTitle(QULocalizedString("Export"));
    setAccessibleName(QULocalizedString("Export"));
    LibraryServices* services = document ? document->services() : nullptr;
    // The exporters are children of the sheet and go with it, except the one exportSelected()
    // hands to the document. They must exist before the panes, since buildPane() looks them up by
    // identifier.
    exporters_.insert(XMLIdentifier, new QUXMLExporter(services, this));
    exporters_.insert(BibliographyIdentifier, new QUBibliographyExporter(services, this));
    exporters_.insert(BookendsIdentifier, new QUBookendsExporter(services, this));
    exporters_.insert(DelimitedTextIdentifier, new QUDelimitedTextExporter(services, this));
    exporters_.insert(ExcelIdentifier, new QUExcelExporter(services, this));
    // The shown and selected items are those of the window's item list.
    if (auto* media = document ? document->helper<LibraryDocumentMediaHelper>() : nullptr) {
        for (QUExporter* exporter : std::as_const(exporters_))
            exporter->setShelfMediaArrayController(media->shelfMediaArrayController());
    }
    for (const QString& identifier : toolbarSelectableItemIdentifiers())
        buildPane(identifier);

    // Connected before setSelectedIdentifier() below, so a change signalled by the first selection
    // is handled like a later one by the user.
    connect(this, &QUSheetWindowController::selectedIdentifierChanged, this,
            &QUExportSheetWindowController::selectedExporterChanged);
    awakeFromNib();
    setContentBorderThickness(40);
    QString chosen = defaults.stringForKey(QUExportSelectedExporterPreferenceName);
    // The stored name may belong to no exporter, for example when it is empty; the spreadsheet
    // pane is then used.
    if (!exporters_.contains(chosen))
        chosen = ExcelIdentifier;
    setSelectedIdentifier(chosen);
}

QUExportSheetWindowController::~QUExportSheetWindowController()
{
    qCDebug(lcExport) << "Controller deallocating";
}

QStringList QUExportSheetWindowController::toolbarSelectableItemIdentifiers() const
{
    // The exporter hash has no dependable order, so this list sets the order in which panes are
    // built. A new format needs an entry here, an exporter in the constructor, a label and a
    // branch in buildPane().
    return {XMLIdentifier, BibliographyIdentifier, BookendsIdentifier, DelimitedTextIdentifier, ExcelIdentifier};
}

void QUExportSheetWindowController::runExporter(QUExporter* exporter, LibraryDocument* document, const QString& path)
{
    // Opens the file-local run to exporters that have no pane, such as the Library 1.5 one.
    runExport(exporter, document, path);
}

QString QUExportSheetWindowController::labelForIdentifier(const QString& identifier)
{
    static const QHash<QString, QString> labels{{XMLIdentifier, QStringLiteral("XML")},
                                                {BibliographyIdentifier, QStringLiteral("Bibliography")},
                                                {BookendsIdentifier, QStringLiteral("BibTeX (Bookends)")},
                                                {DelimitedTextIdentifier, QStringLiteral("Delimited Text")},
                                                {ExcelIdentifier, QStringLiteral("Excel")}};
    // An unknown identifier gives an empty string.
    return labels.value(identifier);
}

QAction* QUExportSheetWindowController::toolbarItemForItemIdentifier(const QString& identifier)
{
    QUExporter* exporter = exporters_.value(identifier);
    // Identifiers without an exporter are left to the base class.
    if (!exporter)
        return QUSheetWindowController::toolbarItemForItemIdentifier(identifier);
    auto* item = new QAction(labelForIdentifier(identifier), this);
    item->setObjectName(identifier);
    // The desktop's icon for the format's files.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("export.") + exporter->defaultFileExtension(),
                                                           QMimeDatabase::MatchExtension);
    item->setIcon(QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName())));
    showReceivingApplication(item, exporter->receivingApplicationMimeType());
    return item;
}

void QUExportSheetWindowController::showReceivingApplication(QAction* item, const QString& mimeType)
{
    // The desktop is asked without waiting; the icon changes when it says.
    if (mimeType.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        return;
    // A child of the toolbar item, so the query ends with it.
    auto* query = new QProcess(item);
    QPointer<QAction> target(item);
    connect(query, &QProcess::finished, item, [query, target](int code, QProcess::ExitStatus status) {
        // The program prints a desktop file name and a line end, as in "editor.desktop"; trimming
        // leaves the name. Empty output means no application is set, and the format's icon stays.
        const QString desktopFile = QString::fromUtf8(query->readAllStandardOutput()).trimmed();
        query->deleteLater();
        if (!target || status != QProcess::NormalExit || code != 0 || desktopFile.isEmpty())
            return;
        const QIcon application = desktopEntryIcon(desktopFile);
        if (!application.isNull())
            target->setIcon(iconWithArrow(application));
    });
    // A process that fails to start never emits finished(), so it is cleaned up here. Other errors
    // are left alone, as a crash is followed by finished() and deleted there.
    connect(query, &QProcess::errorOccurred, item, [query](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            query->deleteLater();
    });
    query->start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType});
}

void QUExportSheetWindowController::selectedExporterChanged(const QString& identifier)
{
    // Null for formats without a field list as well as for unknown identifiers, so only field
    // exporters are told that they become active.
    auto* exporter = qobject_cast<QUSelectedFieldExporter*>(exporters_.value(identifier));
    if (exporter)
        exporter->willBecomeActiveExporter();
    // Only names with an exporter are remembered, so the next sheet can open on the stored one.
    if (exporters_.contains(identifier))
        UserDefaults::standard().setValue(QUExportSelectedExporterPreferenceName, identifier);
    // Each pane shows the shared input source as it now stands.
    if (QWidget* view = viewForIdentifier(identifier)) {
        for (QComboBox* combo : view->findChildren<QComboBox*>()) {
            // The panes have separate pop-ups for one shared preference, and a change in one does
            // not reach the others directly. The match is by the end of the object name, so a new
            // pane's pop-up must be named to fit.
            if (combo->objectName().endsWith(QStringLiteral("InputSource")))
                combo->setCurrentIndex(int(UserDefaults::standard().integerForKey(QUExportInputSourcePreferenceName)));
        }
    }
}

void QUExportSheetWindowController::bindInputSource(QComboBox* combo)
{
    // Keeps the index within 0 to 2: a stored 7 shows entry 2, and -1 shows entry 0. As the signal
    // is connected only afterwards, this correction is not written back to the preference.
    combo->setCurrentIndex(
        int(std::clamp<qint64>(UserDefaults::standard().integerForKey(QUExportInputSourcePreferenceName), 0, 2)));
    connect(combo, &QComboBox::currentIndexChanged, this,
            [](int index) { UserDefaults::standard().setInteger(QUExportInputSourcePreferenceName, index); });
}

void QUExportSheetWindowController::bindFields(QUSelectedFieldExporter* exporter, QTableView* table)
{
    auto* model = new QStandardItemModel(table);
    model->setHorizontalHeaderLabels({QULocalizedString("Field")});
    table->setModel(model);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    // Stops the field names from being edited; the check boxes can still be ticked.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Items are filled in before they join the model, so no change of
    // theirs reaches the exporter as a tick.
    const auto reload = [exporter, model] {
        // Starts from an empty list, so reloading twice in a row leaves no duplicates.
        model->removeRows(0, model->rowCount());
        for (const QVariant& entry : exporter->availableFields()) {
            const QVariantMap field = entry.toMap();
            auto* item = new QStandardItem(field.value(QUExporterFieldNameKey).toString());
            item->setCheckable(true);
            item->setCheckState(field.value(QUExporterFieldIsSelectedFieldKey).toBool() ? Qt::Checked : Qt::Unchecked);
            // The key travels with the row because the visible name need not equal it; the tick
            // handler below passes the key on to the exporter.
            item->setData(field.value(QUExporterFieldKeyKey), Qt::UserRole);
            model->appendRow(item);
        }
    };
    // The table is the context here, so an exporter that outlives the sheet no longer tries to
    // refill a table that is gone.
    connect(exporter, &QUSelectedFieldExporter::availableFieldsChanged, table, reload);
    connect(model, &QStandardItemModel::itemChanged, exporter, [exporter](QStandardItem* item) {
        exporter->setFieldSelected(item->data(Qt::UserRole).toString(), item->checkState() == Qt::Checked);
        exporter->updateSelectedFields();
    });
    exporter->updateAvailableFields();
    // Fills the table even if the update above found nothing to signal.
    reload();
}

namespace {

// Binds a separator pop-up to its preference (the separator table's index).
void bindSeparator(QComboBox* combo, const QString& preference, QObject* owner)
{
    new KeyPathBinding(combo, "currentIndex", &UserDefaults::standard(), preference, owner);
}

// The form is a plain struct outside Qt's parent ownership, so it is freed when the owner is
// destroyed. The widgets it points to belong to the view, not to the form.
template <class Form>
Form* setUpForm(QWidget* view, QObject* owner)
{
    auto* form = new Form;
    form->setupUi(view);
    // The form's generated pointers live as long as the sheet.
    QObject::connect(owner, &QObject::destroyed, [form] { delete form; });
    return form;
}

}  // namespace

QWidget* QUExportSheetWindowController::buildPane(const QString& identifier)
{
    auto* view = new QWidget(this);
    view->hide();
    QUExporter* exporter = exporters_.value(identifier);
    // The part common to all formats: the shared input source, Cancel, and Export. An identifier
    // that matches no branch below would get an empty pane without these.
    const auto wire = [this](QComboBox* source, QPushButton* cancel, QPushButton* exportButton) {
        bindInputSource(source);
        connect(cancel, &QPushButton::clicked, this, [this] { done(0); });
        connect(exportButton, &QPushButton::clicked, this, &QUExportSheetWindowController::exportSelected);
    };
    if (identifier == XMLIdentifier) {
        auto* form = setUpForm<Ui::QUXMLExporter>(view, this);
        wire(form->xmlInputSource, form->xmlCancel, form->xmlExport);
    } else if (identifier == BibliographyIdentifier) {
        auto* form = setUpForm<Ui::QUBibliographyExporter>(view, this);
        wire(form->bibliographyInputSource, form->bibliographyCancel, form->bibliographyExport);
        // The styles must be in the pop-up before it is bound by text, because a fixed list can
        // only select a text it contains.
        form->bibliographyStyle->addItems(QUBibliographyExporter::bibliographyStylesDictionary().keys());
        new KeyPathBinding(form->bibliographyStyle, "currentText", &UserDefaults::standard(),
                           QUBibliographyExporterStylePreferenceName, this);
    } else if (identifier == BookendsIdentifier) {
        auto* form = setUpForm<Ui::QUBookendsExporter>(view, this);
        wire(form->bibtexInputSource, form->bibtexCancel, form->bibtexExport);
        // 2 writes ASCII with TeX escapes; anything else UTF-8.
        QComboBox* accents = form->bibtexAccents;
        // The pop-up has two entries while the preference uses 2 and 0: a stored 2 shows entry 1,
        // and a stored 0 or 1 shows entry 0. Choosing entry 1 writes 2, entry 0 writes 0. The
        // index is set before connecting, so merely opening the sheet rewrites nothing.
        accents->setCurrentIndex(
            UserDefaults::standard().integerForKey(QUBookendsExporterAccentEscapingPreferenceName) == 2 ? 1 : 0);
        connect(accents, &QComboBox::currentIndexChanged, this, [](int index) {
            UserDefaults::standard().setInteger(QUBookendsExporterAccentEscapingPreferenceName, index == 1 ? 2 : 0);
        });
    } else if (identifier == DelimitedTextIdentifier) {
        auto* form = setUpForm<Ui::QUDelimitedTextExporter>(view, this);
        wire(form->delimitedInputSource, form->delimitedCancel, form->delimitedExport);
        new KeyPathBinding(form->delimitedDelimiter, "currentIndex", &UserDefaults::standard(),
                           QUDelimitedTextExporterDelimiterPreferenceName, this);
        new KeyPathBinding(form->delimitedStringDelimiter, "text", &UserDefaults::standard(),
                           QUDelimitedTextExporterStringDelimiterPreferenceName, this);
        QLineEdit* other = form->delimitedStringDelimiter;
        // The text field can be edited only while the third entry, index 2, is chosen. It is
        // called once by hand below because the signal comes only on a later change.
        const auto enableOther = [other](int index) { other->setEnabled(index == 2); };
        connect(form->delimitedDelimiter, &QComboBox::currentIndexChanged, other, enableOther);
        enableOther(form->delimitedDelimiter->currentIndex());
        bindSeparator(form->delimitedSeparator, QUDelimitedTextExporterSeparatorIndexPreferenceName, this);
        new KeyPathBinding(form->delimitedUsesUnicode, "checked", &UserDefaults::standard(),
                           QUDelimitedTextExporterUsesUnicodePreferenceName, this);
        // The cast is unchecked: the exporter stored under this identifier in the constructor must
        // derive from QUSelectedFieldExporter. The same holds for the spreadsheet pane.
        bindFields(static_cast<QUSelectedFieldExporter*>(exporter), form->delimitedFields);
    } else if (identifier == ExcelIdentifier) {
        auto* form = setUpForm<Ui::QUExcelExporter>(view, this);
        wire(form->excelInputSource, form->excelCancel, form->excelExport);
        bindSeparator(form->excelSeparator, QUExcelExporterSeparatorIndexPreferenceName, this);
        bindFields(static_cast<QUSelectedFieldExporter*>(exporter), form->excelFields);
        form->excelEncodingNote->setText(LocalizedStrings::localizedString(QUExcelExporter::encodingNote()));
    }
    view->setObjectName(identifier + QStringLiteral("View"));
    // Runs last, once the form's widgets are in the view.
    BKLocalizedNibBundle::localizeWindow(view, identifier);
    return view;
}

void QUExportSheetWindowController::exportSelected()
{
    const QString identifier = selectedIdentifier();
    // Taken out of the hash, so a second press finds no exporter and returns without opening
    // another chooser.
    QUExporter* exporter = exporters_.take(identifier);
    QPointer<LibraryDocument> document(libraryDocument());
    if (!exporter || !document)
        return;
    // Brings the field selection up to date before the exporter leaves the sheet.
    if (auto* fields = qobject_cast<QUSelectedFieldExporter*>(exporter))
        fields->updateSelectedFields();
    // The exporter outlives the sheet until its file is written.
    exporter->setParent(document);
    // Read before the sheet ends. Nothing after done() uses the sheet's members, so the rest does
    // not depend on the sheet still being there.
    QWidget* window = parentWidget();
    done(0);

    auto* chooser = new QFileDialog(window, QULocalizedString("Export File"));
    chooser->setObjectName(QStringLiteral("exportFileChooser"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setAcceptMode(QFileDialog::AcceptSave);
    chooser->setFileMode(QFileDialog::AnyFile);
    chooser->setLabelText(QFileDialog::Accept, QULocalizedString("Export"));
    chooser->setWindowModality(Qt::WindowModal);
    // Added when the user types a name without an extension: with "xml" as the suffix, "list"
    // becomes "list.xml".
    chooser->setDefaultSuffix(exporter->defaultFileExtension());
    chooser->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    chooser->selectFile(QUExporter::defaultFileName() + u'.' + exporter->defaultFileExtension());
    // With the exporter as context, neither handler runs if the library goes while the chooser is
    // open and takes its child exporter along.
    connect(chooser, &QFileDialog::fileSelected, exporter, [exporter, document](const QString& path) {
        if (document)
            runExport(exporter, document, path);
        else
            exporter->deleteLater();
    });
    // Cancelling is the one way out on which no run takes over the exporter, so it is deleted
    // here.
    connect(chooser, &QDialog::rejected, exporter, &QObject::deleteLater);
    // Returns at once; the export continues from the signals connected above.
    chooser->open();
}
