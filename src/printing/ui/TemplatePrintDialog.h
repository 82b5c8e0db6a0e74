#pragma once

#include "TemplatePrinter.h"

#include "KeyboardReturningDialog.h"
#include <QFutureWatcher>
#include <QPrinter>

#include <memory>

class Progress;
class QComboBox;
class QLabel;
class QPdfDocument;
class QPdfView;
class QPushButton;
class QTemporaryDir;

// The print dialog: a preview of the printed pages, the print style (the
// print templates found, the remembered one chosen first), a summary line,
// Print (through the system's print dialog) and Save as PDF. The pages are
// laid out again whenever the style or the page setup changes, without
// blocking the window, under the heads-up progress panel over the dialog,
// whose Cancel stops the layout (or the writing or printing of its pages)
// under way. The preview draws only the pages in view, at the size shown,
// on a worker; the pages go to the printer from a worker too.
class TemplatePrintDialog : public KeyboardReturningDialog {
    Q_OBJECT
public:
    // The user default holding the bundle name of the last chosen style.
    static inline const QString QUSelectedPrintTemplatePreferenceName = QStringLiteral("selectedPrintTemplate");

    // `shelves` and their items must outlive the dialog. `panelOwner` is
    // the document whose one progress panel the layout shows in (the
    // dialog itself when null).
    TemplatePrintDialog(const QList<TemplatePrinter::Shelf>& shelves, const QString& fullName,
                        QWidget* parent = nullptr, const void* panelOwner = nullptr);
    ~TemplatePrintDialog() override;

    // The style chosen, null when no print template is installed.
    std::shared_ptr<const QUPrintTemplate> selectedTemplate() const;
    int pageCount() const;
    QPrinter* printer() { return &printer_; }

    // Copies the printed pages as a PDF to `path`; false when there are
    // none yet or the file cannot be written.
    bool savePdf(const QString& path);
    // Sends the laid-out pages to printer() on a worker, under the progress
    // panel (Print does this once the system's print dialog is accepted);
    // pagesPrinted() tells how it ended. Nothing happens before the pages
    // are ready or while a print is under way.
    void startPrinting();

signals:
    // Every page of the chosen style is laid out; the PDF that the preview,
    // Print and Save as PDF use is written next.
    void pagesLaidOut();
    // The preview shows the pages of the chosen style.
    void pagesReady();
    // The pages went to the printer, all of them when `success`.
    void pagesPrinted(bool success);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Selects and remembers the style at `index`; false when there is none.
    bool chooseStyle(int index);
    void styleChosen(int index);
    void layOut();
    void paginated();
    void layoutFailed(const Error& error);
    void pdfWritten(const QString& path, bool success);
    void printPages();
    void printingEnded();
    // Shows the progress panel over the dialog for a new piece of work.
    void showProgress(const QString& status);
    void saveAsPdf();
    void setWorking(bool working);
    void endWork();
    // "Style: " and the chosen style's name.
    QString styleSummary() const;
    void updateSummary();

    QList<TemplatePrinter::Shelf> shelves_;
    QString fullName_;
    const void* panelOwner_ = nullptr;
    QList<std::shared_ptr<const QUPrintTemplate>> templates_;
    int selected_ = -1;
    QPrinter printer_;
    TemplatePrinter engine_;
    std::shared_ptr<Progress> progress_;
    std::unique_ptr<QTemporaryDir> scratch_;
    QString pdfPath_;
    QPdfDocument* pdf_ = nullptr;
    bool ready_ = false;
    // The first layout has been started (when the dialog first showed).
    bool laidOutOnce_ = false;
    // Lay out again once the run under way has stopped.
    bool again_ = false;
    // Print once the pages are laid out for the printer's page setup.
    bool printWhenReady_ = false;
    // The pages going to the printer; true when all of them went.
    QFutureWatcher<bool> printing_;

    QComboBox* style_ = nullptr;
    QLabel* summary_ = nullptr;
    QPdfView* preview_ = nullptr;
    QPushButton* print_ = nullptr;
    QPushButton* savePdf_ = nullptr;
};
