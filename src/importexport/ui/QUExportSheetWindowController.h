#pragma once

#include "LibraryDocument.h"
#include "QUSheetWindowController.h"

#include <QHash>
#include <QString>
#include <QStringList>

class QComboBox;
class QTableView;
class QUExporter;
class QUSelectedFieldExporter;
class UserDefaults;

// The export sheet: one pane per file format (XML, bibliography, BibTeX,
// delimited text, spreadsheet), each with the exporter's settings and an
// Export button that asks for the file and writes it on a worker under
// the progress panel. The pane last used comes back next time.
class QUExportSheetWindowController : public QUSheetWindowController {
    Q_OBJECT

public:
    // Registers "QUExportSelectedExporter" = "QUExcelExporter".
    static void registerDefaults(UserDefaults& defaults);

    static QUExportSheetWindowController* runModalSheetForLibraryDocument(LibraryDocument* document, QWidget* window);

    ~QUExportSheetWindowController() override;

    QStringList toolbarSelectableItemIdentifiers() const override;
    QAction* toolbarItemForItemIdentifier(const QString& identifier) override;
    QUExporter* exporterForIdentifier(const QString& identifier) const { return exporters_.value(identifier); }

    // The pane's label in the toolbar, as given ("BibTeX (Bookends)").
    static QString labelForIdentifier(const QString& identifier);

    // Writes with `exporter` (which the run then owns) to `path` on a
    // worker under the progress panel; errors other than a cancel are
    // shown on the document.
    static void runExporter(QUExporter* exporter, LibraryDocument* document, const QString& path);

    // The selected pane's Export: the sheet ends and the save chooser
    // opens; the exporter lives on until its file is written (or the
    // chooser is cancelled).
    void exportSelected();

    QUExportSheetWindowController(LibraryDocument* document, QWidget* window);

private:
    void selectedExporterChanged(const QString& identifier);
    // Puts the arrow over the icon of the application the desktop opens
    // `mimeType` files with, once it is known.
    void showReceivingApplication(QAction* item, const QString& mimeType);
    QWidget* buildPane(const QString& identifier);
    void bindFields(QUSelectedFieldExporter* exporter, QTableView* table);
    void bindInputSource(QComboBox* combo);

    QHash<QString, QUExporter*> exporters_;
};
