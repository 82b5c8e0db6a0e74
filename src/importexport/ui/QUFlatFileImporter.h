#pragma once

#include "LibraryDocument.h"
#include "QUSheetWindowController.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class DelimitedTextReader;
class Error;
class FlatFileImportMapping;
class Progress;
class QFileDialog;
class QStandardItemModel;
class QUFlatFileImportTableHeaderView;
namespace Ui {
class QUFlatFileImporter;
}

// The delimited-text import sheet: the file's first records in a table
// whose column headers choose the attribute each column feeds, the
// layout's controls (delimiter, quotes, escaping, even rows, bullets) and
// the medium type; Import turns every record into an item under the
// progress panel, Back goes back to the file chooser.
//
// The file is read on a worker (the layout guess passes over all of it);
// every change of a layout control reads the first records again.
class QUFlatFileImporter : public QUSheetWindowController {
    Q_OBJECT

public:
    static inline const QString ImportPaneIdentifier = QStringLiteral("flatFileImport");
    // The buttons' return codes.
    enum Tag { BackTag = 0, ImportTag = 1, CancelTag = 2 };
    static constexpr int PreviewRecordCount = 6;

    // The file chooser ("Next") as a sheet on `window`; the import sheet
    // follows for the chosen file. Null without a document.
    static QFileDialog* runModalSheetForLibraryDocument(LibraryDocument* document, QWidget* window);
    // The import sheet for `path` (a dropped file: Back closes it). The
    // scanner's own log is not a table: each of its lines is scanned again,
    // and no sheet is shown (null).
    static QUFlatFileImporter* runModalSheetForLibraryDocument(LibraryDocument* document, QWidget* window,
                                                               const QString& path);

    ~QUFlatFileImporter() override;

    // One pane, the import view.
    QStringList toolbarSelectableItemIdentifiers() const override { return {ImportPaneIdentifier}; }

    QString filePath() const { return path_; }
    bool fileURLIsConstant() const { return fileURLIsConstant_; }
    bool importFirstRow() const { return importFirstRow_; }
    void setImportFirstRow(bool importFirstRow);
    bool hideMediaTypeWarning() const;
    void setHideMediaTypeWarning(bool hide);
    int selectedMediaTypeIndex() const { return selectedMediaTypeIndex_; }
    void setSelectedMediaTypeIndex(int index);
    // Empty for "Mixed types", else the native medium type chosen.
    QString importedMediaType() const;
    // Selects that type (Mixed types for one not in the list).
    void setImportedMediaType(const QString& type);
    const QStringList& importedFileHeaders() const { return headers_; }
    const QList<QStringList>& importedFilePreviewTableRecords() const { return records_; }
    const QStringList& columnNames() const { return columnNames_; }
    // Chooses the titles of the columns from the left; a title no column
    // offers, or a missing one, is Do Not Import.
    void setColumnNames(const QStringList& names);
    void selectColumnName(int column, const QString& title);

    QString importedFileNameHeader() const;
    QString numberOfColumnsString() const;
    QString sampleRecordString() const;

    // Whether the file has been read (its layout guessed).
    bool isLoaded() const { return reader_ != nullptr; }

    // The buttons: Import (stays open when the import refuses), Back, Cancel.
    void close(int tag);

public slots:
    void reject() override;

signals:
    // The file was read (or could not be) and the preview stands.
    void fileLoaded();

private:
    QUFlatFileImporter(LibraryDocument* document, QWidget* window, const QString& path, bool fileURLIsConstant);
    void loadFile();
    // Cancels reading the file's layout, if it still runs.
    void stopLoading();
    void fileRead(std::unique_ptr<DelimitedTextReader> reader, const Error& error);
    void showLayout();
    void layoutChanged();
    void loadPreview();
    void reloadTable();
    void adjustTableWidth();
    void showFirstRowSelection();
    void updateTitle();
    bool runImport();

    std::unique_ptr<Ui::QUFlatFileImporter> ui_;
    QWidget* view_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    QUFlatFileImportTableHeaderView* header_ = nullptr;
    QString path_;
    bool fileURLIsConstant_ = false;
    std::unique_ptr<DelimitedTextReader> reader_;
    // Cancels the worker that reads the file's layout.
    std::shared_ptr<Progress> loading_;
    std::unique_ptr<FlatFileImportMapping> mapping_;
    bool importFirstRow_ = false;
    int selectedMediaTypeIndex_ = 0;
    QStringList headers_;
    QList<QStringList> records_;
    QStringList columnNames_;
    bool showingLayout_ = false;
};
