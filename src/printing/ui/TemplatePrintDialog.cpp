#include "TemplatePrintDialog.h"

#include "LocalizedStrings.h"
#include "Progress.h"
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
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Pages are drawn for the preview and the printer at no more than this
// resolution: enough for text and covers, and a page image stays a few
// megabytes.
constexpr int MaximumRenderDotsPerInch = 200;

}  // namespace

TemplatePrintDialog::TemplatePrintDialog(const QList<TemplatePrinter::Shelf>& shelves, const QString& fullName,
                                         QWidget* parent)
    : KeyboardReturningDialog(parent), shelves_(shelves), fullName_(fullName), printer_(QPrinter::HighResolution)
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
    summary_->setAccessibleName(QULocalizedString("Summary"));
    progressBar_ = new QProgressBar(this);
    progressBar_->setAccessibleName(QULocalizedString("Progress"));
    progressBar_->setMaximumWidth(160);
    cancel_ = new QPushButton(QULocalizedString("Cancel"), this);
    cancel_->setAccessibleName(QULocalizedString("Cancel"));

    auto* toolbar = new QHBoxLayout;
    toolbar->addWidget(styleLabel);
    toolbar->addWidget(style_);
    toolbar->addWidget(summary_, 1);
    toolbar->addWidget(progressBar_);
    toolbar->addWidget(cancel_);

    preview_ = new QPrintPreviewWidget(&printer_, this);
    preview_->setObjectName(QStringLiteral("printPreview"));
    preview_->setAccessibleName(QULocalizedString("Preview"));
    preview_->setMinimumSize(480, 560);
    connect(preview_, &QPrintPreviewWidget::paintRequested, this, &TemplatePrintDialog::paintPages);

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
    connect(cancel_, &QPushButton::clicked, this, [this] { engine_.cancel(); });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(toolbar);
    layout->addWidget(preview_, 1);
    layout->addWidget(buttons);

    connect(&engine_, &TemplatePrinter::paginated, this, &TemplatePrintDialog::paginated);
    connect(&engine_, &TemplatePrinter::failed, this, &TemplatePrintDialog::layoutFailed);
    connect(&engine_, &TemplatePrinter::pdfWritten, this, &TemplatePrintDialog::pdfWritten);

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
        styleChosen(initial);
    } else {
        summary_->setText(QULocalizedString("No print styles are installed."));
    }
    connect(style_, &QComboBox::currentIndexChanged, this, &TemplatePrintDialog::styleChosen);
}

TemplatePrintDialog::~TemplatePrintDialog()
{
    engine_.cancel();
}

std::shared_ptr<const QUPrintTemplate> TemplatePrintDialog::selectedTemplate() const
{
    return selected_ >= 0 && selected_ < templates_.size() ? templates_.at(selected_) : nullptr;
}

int TemplatePrintDialog::pageCount() const
{
    return ready_ ? pdf_->pageCount() : 0;
}

void TemplatePrintDialog::styleChosen(int index)
{
    if (index < 0 || index >= templates_.size())
        return;
    selected_ = index;
    // Remembered at once, before anything is printed.
    UserDefaults::standard().setValue(QUSelectedPrintTemplatePreferenceName, templates_.at(index)->bundleName());
    layOut();
}

void TemplatePrintDialog::layOut()
{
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
    progress_ = Progress::create();
    connect(progress_.get(), &Progress::changed, progressBar_, [this, progress = progress_.get()] {
        if (progress == progress_.get()) {
            const Progress::State state = progress->state();
            progressBar_->setMaximum(int(std::max<qint64>(state.totalUnitCount, 1)));
            progressBar_->setValue(int(state.completedUnitCount));
        }
    });
    setWorking(true);
    engine_.paginate(request, progress_);
}

void TemplatePrintDialog::paginated()
{
    if (engine_.pages().isEmpty()) {
        setWorking(false);
        summary_->setText(QULocalizedString("The selected shelves have no items to print."));
        return;
    }
    emit pagesLaidOut();
    scratch_ = std::make_unique<QTemporaryDir>();
    pdfPath_ = scratch_->filePath(QStringLiteral("pages.pdf"));
    if (!engine_.writePdf(pdfPath_)) {
        setWorking(false);
        summary_->setText(QULocalizedString("The pages could not be printed."));
    }
}

void TemplatePrintDialog::layoutFailed(const Error& error)
{
    setWorking(false);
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
    setWorking(false);
    if (again_) {
        again_ = false;
        layOut();
        return;
    }
    if (!success || path != pdfPath_ || pdf_->load(path) != QPdfDocument::Error::None) {
        summary_->setText(QULocalizedString("The pages could not be printed."));
        return;
    }
    ready_ = true;
    updateSummary();
    preview_->updatePreview();
    emit pagesReady();
    if (printWhenReady_) {
        printWhenReady_ = false;
        paintPages(&printer_);
    }
}

void TemplatePrintDialog::paintPages(QPrinter* printer)
{
    if (!ready_)
        return;
    QPainter painter;
    if (!painter.begin(printer))
        return;
    const int dpi = std::min(printer->resolution(), MaximumRenderDotsPerInch);
    const QRectF target = printer->paperRect(QPrinter::DevicePixel);
    for (int i = 0; i < pdf_->pageCount(); ++i) {
        if (i > 0 && !printer->newPage())
            break;
        const QSizeF points = pdf_->pagePointSize(i);
        const QImage image = pdf_->render(i, (points * dpi / 72.0).toSize());
        painter.drawImage(target, image);
    }
    painter.end();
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
    paintPages(&printer_);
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
    progressBar_->setVisible(working);
    cancel_->setVisible(working);
    print_->setEnabled(!working && ready_);
    savePdf_->setEnabled(!working && ready_);
}

void TemplatePrintDialog::updateSummary()
{
    const auto chosen = selectedTemplate();
    QString text = QULocalizedString("Style") + QStringLiteral(": ") + (chosen ? chosen->localizedName() : QString());
    if (ready_)
        text += QStringLiteral(" \u2014 ") +
            (pdf_->pageCount() == 1 ? QULocalizedString("1 page")
                                    : QULocalizedString("%1 pages").arg(pdf_->pageCount()));
    summary_->setText(text);
    print_->setEnabled(ready_ && !engine_.isBusy());
    savePdf_->setEnabled(ready_ && !engine_.isBusy());
}
