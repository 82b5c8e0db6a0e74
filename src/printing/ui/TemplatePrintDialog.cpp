#include "TemplatePrintDialog.h"

#include "LocalizedStrings.h"
#include "Progress.h"
#include "QUHUDProgressPanelWindowController.h"
#include "UserDefaults.h"

#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPrintDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// Pages are drawn for the printer at no more than this resolution: enough
// for text and covers, and a page image stays a few megabytes.
constexpr int MaximumRenderDotsPerInch = 200;

// Draws every page of the PDF file at `path` on `printer`, a page image at
// a time; false when the file cannot be read, the printer refuses or
// `progress` is cancelled. Runs on a worker, with a document of its own.
bool drawPagesOnPrinter(const QString& path, QPrinter* printer, const std::shared_ptr<Progress>& progress)
{
    QPdfDocument pdf;
    if (pdf.load(path) != QPdfDocument::Error::None)
        return false;
    progress->setTotalUnitCount(pdf.pageCount());
    QPainter painter;
    if (!painter.begin(printer))
        return false;
    const int dpi = std::min(printer->resolution(), MaximumRenderDotsPerInch);
    const QRectF target = printer->paperRect(QPrinter::DevicePixel);
    for (int i = 0; i < pdf.pageCount(); ++i) {
        // An aborted job sends nothing to the printer.
        if (progress->isCancelled() || (i > 0 && !printer->newPage())) {
            printer->abort();
            painter.end();
            return false;
        }
        const QSizeF points = pdf.pagePointSize(i);
        painter.drawImage(target, pdf.render(i, (points * dpi / 72.0).toSize()));
        progress->setCompletedUnitCount(i + 1);
    }
    return painter.end();
}

}  // namespace

TemplatePrintDialog::TemplatePrintDialog(const QList<TemplatePrinter::Shelf>& shelves, const QString& fullName,
                                         QWidget* parent, const void* panelOwner)
    : KeyboardReturningDialog(parent),
      shelves_(shelves),
      fullName_(fullName),
      panelOwner_(panelOwner ? panelOwner : this),
      printer_(QPrinter::HighResolution)
{
    setWindowTitle(QULocalizedString("Print"));
    setAccessibleName(QULocalizedString("Print"));
    printer_.setFullPage(true);
    if (printer_.pageLayout().margins().isNull())
        printer_.setPageMargins(QMarginsF(36, 36, 36, 36), QPageLayout::Point);
    pdf_ = new QPdfDocument(this);

    style_ = new QComboBox(this);
    style_->setObjectName(QStringLiteral("printStyle"));
    auto* styleLabel = new QLabel(QULocalizedString("Style:"), this);
    styleLabel->setBuddy(style_);
    style_->setAccessibleName(QULocalizedString("Style"));
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("printSummary"));
    // Read out as what it says (the style and the page count, or how the
    // layout went), as a screen reader reads any other text.

    auto* toolbar = new QHBoxLayout;
    toolbar->addWidget(styleLabel);
    toolbar->addWidget(style_);
    toolbar->addWidget(summary_, 1);

    // The view draws the pages that scroll into sight, at the size they
    // are shown, on its renderer's thread: a long print never holds up the
    // window, and its memory does not grow with the page count.
    preview_ = new QPdfView(this);
    preview_->setObjectName(QStringLiteral("printPreview"));
    preview_->setAccessibleName(QULocalizedString("Preview"));
    preview_->setMinimumSize(480, 560);
    preview_->setPageMode(QPdfView::PageMode::MultiPage);
    preview_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    preview_->setDocument(pdf_);

    auto* buttons = new QDialogButtonBox(this);
    savePdf_ = buttons->addButton(QULocalizedString("Save as PDF\u2026"), QDialogButtonBox::ActionRole);
    savePdf_->setAccessibleName(QULocalizedString("Save as PDF"));
    print_ = buttons->addButton(QULocalizedString("Print\u2026"), QDialogButtonBox::AcceptRole);
    print_->setAccessibleName(QULocalizedString("Print"));
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setAccessibleName(QULocalizedString("Close"));
    connect(savePdf_, &QPushButton::clicked, this, &TemplatePrintDialog::saveAsPdf);
    connect(print_, &QPushButton::clicked, this, &TemplatePrintDialog::printPages);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(toolbar);
    layout->addWidget(preview_, 1);
    layout->addWidget(buttons);

    connect(&engine_, &TemplatePrinter::paginated, this, &TemplatePrintDialog::paginated);
    connect(&engine_, &TemplatePrinter::failed, this, &TemplatePrintDialog::layoutFailed);
    connect(&engine_, &TemplatePrinter::pdfWritten, this, &TemplatePrintDialog::pdfWritten);
    connect(&printing_, &QFutureWatcher<bool>::finished, this, &TemplatePrintDialog::printingEnded);

    // The styles, and the one chosen last time (the first when that one is
    // gone or none was chosen; the last of equal names wins).
    templates_ = QUPrintTemplate::templates();
    for (const auto& found : templates_)
        style_->addItem(found->localizedName());
    const QString remembered = UserDefaults::standard().stringForKey(QUSelectedPrintTemplatePreferenceName);
    int initial = templates_.isEmpty() ? -1 : 0;
    for (int i = 0; i < templates_.size(); ++i) {
        if (!remembered.isEmpty() && templates_.at(i)->bundleName() == remembered)
            initial = i;
    }
    setWorking(false);
    if (initial >= 0) {
        style_->setCurrentIndex(initial);
        chooseStyle(initial);
    } else {
        summary_->setText(QULocalizedString("No print styles are installed."));
    }
    connect(style_, &QComboBox::currentIndexChanged, this, &TemplatePrintDialog::styleChosen);
}

TemplatePrintDialog::~TemplatePrintDialog()
{
    engine_.cancel();
    // A print under way stops at its next page; its worker uses our printer.
    if (printing_.isRunning()) {
        if (progress_)
            progress_->cancel();
        printing_.waitForFinished();
    }
    // The panel goes with the work it showed.
    if (progress_)
        progress_->finish();
}

std::shared_ptr<const QUPrintTemplate> TemplatePrintDialog::selectedTemplate() const
{
    return selected_ >= 0 && selected_ < templates_.size() ? templates_.at(selected_) : nullptr;
}

int TemplatePrintDialog::pageCount() const
{
    return ready_ ? pdf_->pageCount() : 0;
}

bool TemplatePrintDialog::chooseStyle(int index)
{
    if (index < 0 || index >= templates_.size())
        return false;
    selected_ = index;
    // Remembered at once, before anything is printed.
    UserDefaults::standard().setValue(QUSelectedPrintTemplatePreferenceName, templates_.at(index)->bundleName());
    return true;
}

void TemplatePrintDialog::styleChosen(int index)
{
    if (chooseStyle(index))
        layOut();
}

void TemplatePrintDialog::showEvent(QShowEvent* event)
{
    KeyboardReturningDialog::showEvent(event);
    // The first layout starts once the dialog is on screen, so that the
    // progress panel stands over it rather than under it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!laidOutOnce_ && selected_ >= 0)
                layOut();
        },
        Qt::QueuedConnection);
}

void TemplatePrintDialog::layOut()
{
    laidOutOnce_ = true;
    ready_ = false;
    updateSummary();
    if (engine_.isBusy()) {
        // The run under way stops first; its end starts the new one.
        again_ = true;
        engine_.cancel();
        return;
    }
    TemplatePrinter::Request request;
    request.printTemplate = selectedTemplate();
    request.shelves = shelves_;
    request.fullName = fullName_;
    request.publishDate = QDate::currentDate();
    request.pageLayout = printer_.pageLayout();
    showProgress(QULocalizedString("Laying out the pages\u2026"));
    setWorking(true);
    engine_.paginate(request, progress_);
}

void TemplatePrintDialog::showProgress(const QString& status)
{
    progress_ = Progress::create();
    progress_->setStatusText(status);
    // The panel's Cancel also stops the writing of the pages, which the
    // engine does not watch the progress for. Queued: the panel is still
    // in its Cancel when the progress tells.
    connect(
        progress_.get(), &Progress::cancelled, this,
        [this, progress = progress_.get()] {
            if (progress == progress_.get())
                engine_.cancel();
        },
        Qt::QueuedConnection);
    UserInterface::ProgressPanel panel;
    panel.title = QULocalizedString("Printing");
    panel.cancellable = true;
    QUHUDProgressPanelWindowController::showProgress(panelOwner_, this, progress_, panel);
}

void TemplatePrintDialog::paginated()
{
    if (engine_.pages().isEmpty()) {
        endWork();
        summary_->setText(QULocalizedString("The selected shelves have no items to print."));
        return;
    }
    emit pagesLaidOut();
    if (progress_) {
        progress_->setStatusText(QULocalizedString("Writing the pages\u2026"));
        progress_->setIndeterminate(true);
    }
    scratch_ = std::make_unique<QTemporaryDir>();
    pdfPath_ = scratch_->filePath(QStringLiteral("pages.pdf"));
    if (!engine_.writePdf(pdfPath_)) {
        endWork();
        summary_->setText(QULocalizedString("The pages could not be printed."));
    }
}

void TemplatePrintDialog::layoutFailed(const Error& error)
{
    endWork();
    if (again_) {
        again_ = false;
        layOut();
        return;
    }
    printWhenReady_ = false;
    if (error.code() == TemplatePrinter::CancelledError && error.domain() == TemplatePrinter::ErrorDomain) {
        summary_->setText(QULocalizedString("Cancelled."));
        return;
    }
    summary_->setText(error.localizedDescription());
    QMessageBox::warning(this, QULocalizedString("Print"), error.localizedDescription());
}

void TemplatePrintDialog::pdfWritten(const QString& path, bool success)
{
    const bool cancelled = progress_ && progress_->isCancelled();
    endWork();
    if (again_) {
        again_ = false;
        layOut();
        return;
    }
    if (cancelled) {
        printWhenReady_ = false;
        summary_->setText(QULocalizedString("Cancelled."));
        return;
    }
    if (!success || path != pdfPath_ || pdf_->load(path) != QPdfDocument::Error::None) {
        summary_->setText(QULocalizedString("The pages could not be printed."));
        return;
    }
    ready_ = true;
    updateSummary();
    emit pagesReady();
    if (printWhenReady_) {
        printWhenReady_ = false;
        startPrinting();
    }
}

void TemplatePrintDialog::startPrinting()
{
    if (!ready_ || printing_.isRunning())
        return;
    showProgress(QULocalizedString("Printing the pages\u2026"));
    setWorking(true);
    // The scratch PDF stays while the style cannot change.
    style_->setEnabled(false);
    printing_.setFuture(QtConcurrent::run([path = pdfPath_, printer = &printer_, progress = progress_] {
        return drawPagesOnPrinter(path, printer, progress);
    }));
}

void TemplatePrintDialog::printingEnded()
{
    const bool cancelled = progress_ && progress_->isCancelled();
    const bool printed = printing_.future().result();
    endWork();
    style_->setEnabled(true);
    emit pagesPrinted(printed);
    if (!printed && !cancelled) {
        summary_->setText(QULocalizedString("The pages could not be printed."));
        QMessageBox::warning(this, QULocalizedString("Print"), summary_->text());
    }
}

void TemplatePrintDialog::printPages()
{
    const QPageLayout before = printer_.pageLayout();
    QPrintDialog dialog(&printer_, this);
    dialog.setWindowTitle(QULocalizedString("Print"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!(printer_.pageLayout() == before) || !ready_) {
        // Laid out again for the paper and margins chosen, then printed.
        printWhenReady_ = true;
        layOut();
        return;
    }
    startPrinting();
}

bool TemplatePrintDialog::savePdf(const QString& path)
{
    if (!ready_)
        return false;
    QFile::remove(path);
    return QFile::copy(pdfPath_, path);
}

void TemplatePrintDialog::saveAsPdf()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QString name = shelves_.isEmpty() ? QULocalizedString("Library") : shelves_.first().name;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    const QString path = QFileDialog::getSaveFileName(this, QULocalizedString("Save as PDF"),
                                                      folder + QLatin1Char('/') + name + QStringLiteral(".pdf"),
                                                      QULocalizedString("PDF files (*.pdf)"));
    if (path.isEmpty())
        return;
    if (!savePdf(path))
        QMessageBox::warning(this, QULocalizedString("Save as PDF"),
                             QULocalizedString("The PDF file could not be written."));
}

void TemplatePrintDialog::setWorking(bool working)
{
    print_->setEnabled(!working && ready_);
    savePdf_->setEnabled(!working && ready_);
    if (working && !ready_)
        summary_->setText(styleSummary() + QStringLiteral(" \u2014 ") + QULocalizedString("Laying out the pages\u2026"));
}

void TemplatePrintDialog::endWork()
{
    setWorking(false);
    // The panel goes once its work is over, however it ended.
    if (progress_)
        progress_->finish();
}

QString TemplatePrintDialog::styleSummary() const
{
    const auto chosen = selectedTemplate();
    return QULocalizedString("Style") + QStringLiteral(": ") + (chosen ? chosen->localizedName() : QString());
}

void TemplatePrintDialog::updateSummary()
{
    QString text = styleSummary();
    if (ready_)
        text += QStringLiteral(" \u2014 ") +
            (pdf_->pageCount() == 1 ? QULocalizedString("1 page")
                                    : QULocalizedString("%1 pages").arg(pdf_->pageCount()));
    summary_->setText(text);
    print_->setEnabled(ready_ && !engine_.isBusy() && !printing_.isRunning());
    savePdf_->setEnabled(ready_ && !engine_.isBusy() && !printing_.isRunning());
}
