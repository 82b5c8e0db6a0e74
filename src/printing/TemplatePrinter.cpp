#include "TemplatePrinter.h"

#include "KeyValueCoding.h"
#include "LocalizedStrings.h"
#include "PdfJoiner.h"
#include "PrintEngine.h"
#include "PrintEngineLoader.h"
#include "PrintPictureFolder.h"
#include "Progress.h"
#include "QUTemplateExtensions.h"
#include "TemplatePageScript.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QRectF>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include <pwd.h>
#include <unistd.h>

namespace {

// How many filled items go to the engine at most in one call.
constexpr int MaximumBlocksPerCall = 256;
// How many printed pages one engine page lays out before a fresh one (in a
// process of its own) takes over: the engine keeps something of every page
// laid out in it, about half a megabyte, until its process ends. Loading
// the template again costs a fraction of a second.
constexpr int PagesPerEnginePage = 100;
// The PDF of more pages than this is written in parts, each by a fresh
// engine page, and the parts joined into one file: the engine holds all
// it prints at once, pictures included, and hands the whole PDF over in
// memory.
constexpr int PagesPerPdfPart = 60;

QString jsString(const QString& text)
{
    // A JSON string is a JavaScript string literal.
    QString json = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    return json.mid(1, json.size() - 2);
}

QString jsArray(const QStringList& texts)
{
    QJsonArray array;
    for (const QString& text : texts)
        array.append(text);
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QVariantMap parsedObject(const QVariant& value)
{
    return QJsonDocument::fromJson(value.toString().toUtf8()).object().toVariantMap();
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The web engine (Chromium, built without the sanitizers) frees some of its
// objects through a base of another size, which AddressSanitizer would stop
// the program at; only that check is off by default wherever printing is
// linked. ASAN_OPTIONS still decides every other check.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
#endif

void TemplatePrinter::prepareEngineEnvironment()
{
    // Chromium refuses to start its sandbox as root (containers, CI); only
    // there is it turned off. A user's own setting is kept.
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Without a display there is no GPU to ask for; pages are laid out and
    // printed by the software path.
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QStringLiteral("offscreen")) {
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        if (!flags.contains("--disable-gpu"))
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --disable-gpu").trimmed());
    }
}

TemplatePrinter::TemplatePrinter(QObject* parent) : TemplatePrinter(&PrintEngineLoader::makeEngine, parent) { }

TemplatePrinter::TemplatePrinter(const EngineMaker& makeEngine, QObject* parent)
    : QObject(parent), pictures_(std::make_unique<PrintPictureFolder>())
{
    prepareEngineEnvironment();
    engine_ = makeEngine(&engineError_);
    if (engine_)
        page_ = makePage();
}

std::unique_ptr<PrintEnginePage> TemplatePrinter::makePage()
{
    // The engine tells from the event loop, never inside its own call (see
    // PrintEngine.h): a page can be deleted from any of our own calls.
    // Its events still arrive once it is replaced; they are then ignored.
    PrintEnginePage::Events events;
    const quint64 serial = pageSerial_;
    events.loadFinished = [this, serial](bool ok) {
        if (serial == pageSerial_)
            loadFinished(ok);
    };
    events.titleChanged = [this, serial](const QString& title) {
        if (serial == pageSerial_)
            titleChanged(title);
    };
    events.pdfWritten = [this, serial](const QString& path, bool success) {
        if (serial == pageSerial_)
            partWritten(path, success);
    };
    return engine_->makePage(std::move(events));
}

void TemplatePrinter::replacePage()
{
    // A page in a process of its own: what the engine kept of the pages
    // laid out or written so far (their elements, their decoded pictures,
    // the heap it grew for them) goes with the old process, so memory does
    // not grow with the page count.
    if (!engine_)
        return;
    ++pageSerial_;
    page_.reset();
    page_ = makePage();
    pagesOnThisPage_ = 0;
    pageLeftBusy_ = false;
}

void TemplatePrinter::runScript(const QString& script, std::function<void(const QVariant&)> then)
{
    if (!then) {
        page_->runScript(script, {});
        return;
    }
    const quint64 generation = generation_;
    const quint64 serial = pageSerial_;
    QPointer<TemplatePrinter> self(this);
    page_->runScript(script, [self, generation, serial, then = std::move(then)](const QVariant& value) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.get(),
            [self, generation, serial, then, value] {
                // A late answer of an earlier run, or of a page replaced
                // since, is ignored.
                if (self && generation == self->generation_ && serial == self->pageSerial_)
                    then(value);
            },
            Qt::QueuedConnection);
    });
}

TemplatePrinter::~TemplatePrinter()
{
    // No picture is written into the folder, nor told of, once it is gone.
    picturePool_.clear();
    picturePool_.waitForDone();
    if (joinCancelled_)
        joinCancelled_->store(true);
    joinPool_.waitForDone();
    // The page goes before its engine.
    page_.reset();
    engine_.reset();
}

bool TemplatePrinter::isBusy() const
{
    return state_ != State::Idle;
}

QSizeF TemplatePrinter::printableSize(const QPageLayout& layout)
{
    // The margins always count: a printer set to paint the full page (as
    // one drawing finished pages is) still has them.
    QPageLayout standard = layout;
    standard.setMode(QPageLayout::StandardMode);
    const QRectF points = standard.paintRect(QPageLayout::Point);
    // CSS pixels are 1/96 inch, points 1/72. The engine rounds the sheet's
    // printable area its own way: a page box of exactly that height can
    // spill a sliver onto a sheet of its own, so a pixel or two is kept
    // free.
    constexpr double Slack = 2;
    return {std::floor(points.width() * 96.0 / 72.0) - Slack, std::floor(points.height() * 96.0 / 72.0) - Slack};
}

QString TemplatePrinter::ownerFullName(const QString& meCardName)
{
    if (!meCardName.trimmed().isEmpty())
        return meCardName.trimmed();
    if (const passwd* entry = getpwuid(getuid())) {
        // GECOS: full name, then office and phone numbers after commas.
        const QString gecos = QString::fromLocal8Bit(entry->pw_gecos ? entry->pw_gecos : "").section(QLatin1Char(','), 0, 0);
        if (!gecos.trimmed().isEmpty())
            return gecos.trimmed();
        if (entry->pw_name && *entry->pw_name)
            return QString::fromLocal8Bit(entry->pw_name);
    }
    return qEnvironmentVariable("USER");
}

Error TemplatePrinter::invalidTemplateError(const QString& detail)
{
    qWarning().noquote() << "Print template exception:" << detail;
    return Error::make(ErrorDomain, InvalidTemplateError,
                       QULocalizedString("The chosen print style doesn't contain a valid template."));
}

Error TemplatePrinter::internalError(const QString& detail)
{
    qWarning().noquote() << "Internal Printing Error:" << detail;
    return Error::make(ErrorDomain, PrintingFailedError, QULocalizedString("The pages could not be printed."),
                       detail);
}

bool TemplatePrinter::paginate(const Request& request, std::shared_ptr<Progress> progress)
{
    if (isBusy())
        return false;
    request_ = request;
    request_.pageLayout.setMode(QPageLayout::StandardMode);
    progress_ = std::move(progress);
    pages_.clear();
    pageShelves_.clear();
    clipped_ = 0;
    totalItems_ = 0;
    for (const Shelf& shelf : request_.shelves)
        totalItems_ += shelf.items.size();
    if (progress_)
        progress_->setTotalUnitCount(totalItems_);
    printable_ = printableSize(request_.pageLayout);
    ++generation_;
    state_ = State::LoadingTemplate;
    resuming_ = false;
    if (pagesOnThisPage_ >= PagesPerEnginePage || pageLeftBusy_)
        replacePage();
    if (!request_.printTemplate || !QFile::exists(request_.printTemplate->templateHTMLPath())) {
        const QString path = request_.printTemplate ? request_.printTemplate->templateHTMLPath() : QString();
        // Reported after paginate() returns, like every other ending.
        QMetaObject::invokeMethod(
            this, [this, path] { fail(invalidTemplateError(QStringLiteral("no template page at ") + path)); },
            Qt::QueuedConnection);
        return true;
    }
    if (!page_) {
        QMetaObject::invokeMethod(
            this, [this] { fail(internalError(QStringLiteral("the web engine could not be loaded: ") + engineError_)); },
            Qt::QueuedConnection);
        return true;
    }
    page_->load(QUrl::fromLocalFile(request_.printTemplate->templateHTMLPath()));
    return true;
}

void TemplatePrinter::cancel()
{
    if (!isBusy())
        return;
    if (progress_)
        progress_->cancel();
    const bool writing = state_ == State::LoadingOutput || state_ == State::Writing || state_ == State::Joining;
    // The engine's page is left to finish what it was doing, and the next
    // run starts in a fresh one: a load of this run ending after the next
    // run's load began was taken for the template loaded, and the layout
    // then ran in the printed pages' document.
    pageLeftBusy_ = true;
    end();
    if (writing)
        emit pdfWritten(pdfPath_, false);
    else
        emit failed(Error::make(ErrorDomain, CancelledError, QULocalizedString("Printing was cancelled.")));
}

bool TemplatePrinter::cancelledNow()
{
    if (progress_ && progress_->isCancelled()) {
        cancel();
        return true;
    }
    return false;
}

void TemplatePrinter::end()
{
    state_ = State::Idle;
    ++generation_;
    // A join under way stops at its next part and leaves no file behind.
    if (joinCancelled_)
        joinCancelled_->store(true);
    joinCancelled_.reset();
    // Pictures still being made are left to finish; their files stay for
    // the next run, which waits only for its own.
    picturesPending_ = 0;
    afterPictures_.clear();
    pictures_->forgetUnwritten();
}

void TemplatePrinter::afterPictures(std::function<void()> step)
{
    makePromisedPictures();
    if (picturesPending_ == 0 && afterPictures_.isEmpty()) {
        step();
        return;
    }
    afterPictures_.append(std::move(step));
}

void TemplatePrinter::makePromisedPictures()
{
    for (PrintPictureFolder::Promise& promise : pictures_->takePromises()) {
        ++picturesPending_;
        const quint64 generation = generation_;
        picturePool_.start([this, generation, promise = std::move(promise)] {
            PrintPictureFolder::make(promise);
            // The printer waits for its workers before it goes.
            QMetaObject::invokeMethod(
                this, [this, generation, name = promise.fileName] { pictureMade(generation, name); },
                Qt::QueuedConnection);
        });
    }
}

void TemplatePrinter::pictureMade(quint64 generation, const QString& fileName)
{
    // On disk whichever run asked for it; only this run's pictures count.
    pictures_->written(fileName);
    if (generation != generation_ || picturesPending_ == 0 || --picturesPending_ > 0)
        return;
    while (!afterPictures_.isEmpty() && picturesPending_ == 0 && generation == generation_) {
        const std::function<void()> step = afterPictures_.takeFirst();
        step();
    }
}

void TemplatePrinter::fail(const Error& error)
{
    if (!isBusy())
        return;
    // The printer is free again at once: the next print starts afresh.
    end();
    pages_.clear();
    emit failed(error);
}

void TemplatePrinter::loadFinished(bool ok)
{
    // The end of a load that a newer one has replaced since (a run
    // cancelled and started again) says nothing about the page now
    // loading, which tells its own end.
    if (page_->isLoading())
        return;
    if (state_ == State::LoadingTemplate) {
        if (!ok) {
            fail(invalidTemplateError(QStringLiteral("the template page did not load")));
            return;
        }
        templateLoaded();
    } else if (state_ == State::LoadingOutput) {
        if (!ok) {
            end();
            qWarning() << "Internal Printing Error: the printed pages did not load";
            emit pdfWritten(pdfPath_, false);
            return;
        }
        state_ = State::Writing;
        page_->printToPdf(partPath_, request_.pageLayout);
    }
}

void TemplatePrinter::templateLoaded()
{
    if (cancelledNow())
        return;
    state_ = State::Laying;
    const QString script = TemplatePageScript::source() +
        QStringLiteral("JSON.stringify(window.__qlPrint.prepare(%1, %2));")
            .arg(std::floor(printable_.width()))
            .arg(std::floor(printable_.height()));
    runScript(script, [this](const QVariant& value) {
        const QVariantMap prepared = parsedObject(value);
        if (prepared.isEmpty()) {
            fail(invalidTemplateError(QStringLiteral("the template page could not be read")));
            return;
        }
        if (prepared.contains(QStringLiteral("error"))) {
            fail(invalidTemplateError(prepared.value(QStringLiteral("error")).toString()));
            return;
        }
        if (resuming_) {
            // A fresh engine page takes over where the last one stopped;
            // the template read the same way the first time.
            resuming_ = false;
            nextPage();
            return;
        }
        columns_ = prepared.value(QStringLiteral("columns")).toInt();
        single_ = prepared.value(QStringLiteral("single")).toBool();
        block_ = prepared.value(QStringLiteral("block")).toString();
        content_ = prepared.value(QStringLiteral("content")).toString();
        head_ = prepared.value(QStringLiteral("head")).toString();
        shelf_ = -1;
        position_ = 0;
        nextPage();
    });
}

QString TemplatePrinter::filledBlock(int index) const
{
    const KeyValueCoding* item = request_.shelves.at(shelf_).items.at(index);
    return QUTemplateExtensions::stringByFillingInPropertyVariablesFromMedium(block_, *item, pictures_.get(), 0, false);
}

void TemplatePrinter::nextPage()
{
    if (cancelledNow())
        return;
    // A shelf whose items are all placed gives way to the next one with
    // items; shelves without items print nothing.
    while (shelf_ < 0 || position_ >= request_.shelves.at(shelf_).items.size()) {
        ++shelf_;
        position_ = 0;
        if (shelf_ >= request_.shelves.size()) {
            allPagesLaid();
            return;
        }
        QVariantMap values{{QUTemplateExtensions::QUTemplateShelfAttributeName,
                            QUTemplateExtensions::escapedMarkupText(request_.shelves.at(shelf_).name)}};
        shelfContent_ =
            QUTemplateExtensions::stringByFillingInWithPageReplacementDictionary(content_, values, pictures_.get(), 0);
    }
    if (pagesOnThisPage_ >= PagesPerEnginePage) {
        replacePage();
        state_ = State::LoadingTemplate;
        resuming_ = true;
        page_->load(QUrl::fromLocalFile(request_.printTemplate->templateHTMLPath()));
        return;
    }
    onPage_ = 0;
    const QString script = QStringLiteral("window.__qlPrint.start(%1, %2);")
                               .arg(jsString(shelfContent_), pages_.isEmpty() ? QStringLiteral("true")
                                                                              : QStringLiteral("false"));
    afterPictures([this, script] { runScript(script); });
    sendBlocks();
}

void TemplatePrinter::sendBlocks()
{
    const int available = request_.shelves.at(shelf_).items.size() - position_;
    // About as many as the last page took, so that most pages need one call.
    const int count = std::min({available, std::max(lastPlaced_ + columns_, 8), MaximumBlocksPerCall});
    QStringList blocks;
    blocks.reserve(count);
    for (int i = 0; i < count; ++i)
        blocks.append(filledBlock(position_ + i));
    sent_ = count;
    token_ = QStringLiteral("ql-print-%1-%2").arg(generation_).arg(pages_.size() * 1000003 + position_);
    const QString script = QStringLiteral("window.__qlPrint.add(%1, %2);").arg(jsArray(blocks), jsString(token_));
    afterPictures([this, script] { runScript(script); });
}

void TemplatePrinter::titleChanged(const QString& title)
{
    if (state_ != State::Laying || title != token_)
        return;
    runScript(QStringLiteral("JSON.stringify(window.__qlPrint.result)"),
              [this](const QVariant& value) { blocksPlaced(parsedObject(value)); });
}

void TemplatePrinter::blocksPlaced(const QVariantMap& result)
{
    if (cancelledNow())
        return;
    if (result.isEmpty() || result.contains(QStringLiteral("error"))) {
        fail(internalError(QStringLiteral("laying out a page failed: ") +
                           result.value(QStringLiteral("error")).toString()));
        return;
    }
    const int used = std::clamp(result.value(QStringLiteral("used")).toInt(), 0, sent_);
    const bool full = result.value(QStringLiteral("full")).toBool();
    const int clipped = result.value(QStringLiteral("clipped")).toInt();
    if (clipped > 0) {
        clipped_ += clipped;
        qInfo().noquote() << "Printing: an item of shelf" << request_.shelves.at(shelf_).name
                          << "is taller than a page; it is printed alone and cut at the page's bottom";
    }
    position_ += used;
    onPage_ += used;
    if (progress_)
        progress_->addCompletedUnitCount(used);
    const bool shelfDone = position_ >= request_.shelves.at(shelf_).items.size();
    if (!full && !shelfDone) {
        sendBlocks();
        return;
    }
    if (onPage_ == 0) {
        // The script always places at least one item on an empty page; a
        // page without any would repeat forever.
        fail(internalError(QStringLiteral("a page took no item")));
        return;
    }
    lastPlaced_ = onPage_;
    finishPage();
}

void TemplatePrinter::finishPage()
{
    runScript(QStringLiteral("window.__qlPrint.finish()"), [this](const QVariant& value) {
        ++pagesOnThisPage_;
        pages_.append(value.toString());
        pageShelves_.append(shelf_);
        nextPage();
    });
}

void TemplatePrinter::allPagesLaid()
{
    // Now that the pages are counted, each one learns its number.
    QUTemplatePageValues values;
    values.fullName = request_.fullName;
    values.totalItems = totalItems_;
    values.publishDate = request_.publishDate;
    values.totalPages = int(pages_.size());
    for (int i = 0; i < pages_.size(); ++i) {
        values.shelfName = request_.shelves.at(pageShelves_.at(i)).name;
        values.currentPage = i + 1;
        pages_[i] = QUTemplateExtensions::stringByFillingInWithPageReplacementDictionary(
            pages_.at(i), QUTemplateExtensions::pageReplacementDictionary(values), pictures_.get(), 0);
    }
    // The pages are done once the pictures they name are on disk.
    afterPictures([this] {
        end();
        if (progress_)
            progress_->setCompletedUnitCount(totalItems_);
        emit paginated();
    });
}

QString TemplatePrinter::printedDocument() const
{
    return printedDocument(0, int(pages_.size()));
}

QString TemplatePrinter::printedDocument(int first, int count) const
{
    const int width = int(std::floor(printable_.width()));
    const int height = int(std::floor(printable_.height()));
    QString document;
    document += QStringLiteral("<!DOCTYPE html>\n<html><head><base href=\"");
    const QString base = request_.printTemplate ? request_.printTemplate->resourcePath() + QLatin1Char('/') : QString();
    document += QUTemplateExtensions::escapedMarkupText(QUrl::fromLocalFile(base).toString(QUrl::FullyEncoded));
    document += QStringLiteral("\">\n");
    document += head_;
    // Each page is a box of the printable size that ends its sheet; what a
    // page cannot hold (an item too tall for it) is cut at its bottom.
    document += QStringLiteral("\n<style>html { width: %1px; } .ql-printed-page { position: relative; width: %1px; "
                               "height: %2px; overflow: hidden; break-after: page; } "
                               ".ql-printed-page:last-child { break-after: auto; }</style>\n</head><body>\n")
                    .arg(width)
                    .arg(height);
    const int end = std::min(int(pages_.size()), first + count);
    for (int i = std::max(0, first); i < end; ++i) {
        document += QStringLiteral("<div class=\"ql-printed-page\">");
        document += pages_.at(i);
        document += QStringLiteral("</div>\n");
    }
    document += QStringLiteral("</body></html>\n");
    return document;
}

bool TemplatePrinter::writePdf(const QString& path)
{
    if (isBusy() || pages_.isEmpty() || !page_)
        return false;
    scratch_ = std::make_shared<QTemporaryDir>();
    if (!scratch_->isValid()) {
        qWarning() << "Internal Printing Error: no folder for the printed pages";
        return false;
    }
    pdfPath_ = path;
    parts_.clear();
    ++generation_;
    if (pages_.size() <= PagesPerPdfPart)
        return writePart(0, path);
    return writePart(0, scratch_->filePath(QStringLiteral("part-0.pdf")));
}

bool TemplatePrinter::writePart(int first, const QString& partPath)
{
    const QString file = scratch_->filePath(QStringLiteral("printed-%1.html").arg(first));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(printedDocument(first, PagesPerPdfPart).toUtf8()) < 0) {
        qWarning() << "Internal Printing Error: the printed pages could not be written to" << file;
        return false;
    }
    out.close();
    partFirst_ = first;
    partPath_ = partPath;
    state_ = State::LoadingOutput;
    // Every part but a lone one starts in a fresh engine page, which
    // holds no more than that part.
    if (pages_.size() > PagesPerPdfPart || pagesOnThisPage_ >= PagesPerEnginePage || pageLeftBusy_)
        replacePage();
    pagesOnThisPage_ += std::min(PagesPerPdfPart, int(pages_.size()) - first);
    // Large documents go through a file: the engine takes at most 2 MB of
    // markup directly.
    page_->load(QUrl::fromLocalFile(file));
    return true;
}

void TemplatePrinter::partWritten(const QString& path, bool success)
{
    if (state_ != State::Writing || path != partPath_)
        return;
    QFile::remove(scratch_->filePath(QStringLiteral("printed-%1.html").arg(partFirst_)));
    if (pages_.size() <= PagesPerPdfPart || !success) {
        // The whole document in one part, or a part that failed.
        end();
        if (!success)
            qWarning() << "Internal Printing Error: the engine could not write the pages" << partFirst_ + 1 << "on";
        emit pdfWritten(pdfPath_, success);
        return;
    }
    parts_.append(path);
    const int next = partFirst_ + PagesPerPdfPart;
    if (next < pages_.size()) {
        if (!writePart(next, scratch_->filePath(QStringLiteral("part-%1.pdf").arg(parts_.size())))) {
            end();
            emit pdfWritten(pdfPath_, false);
        }
        return;
    }
    // The parts become one file on a worker; the window goes on meanwhile.
    state_ = State::Joining;
    joinCancelled_ = std::make_shared<std::atomic_bool>(false);
    const quint64 generation = generation_;
    joinPool_.start([this, generation, parts = parts_, target = pdfPath_, scratch = scratch_,
                     cancelled = joinCancelled_] {
        const QString joined = scratch->filePath(QStringLiteral("joined.pdf"));
        bool ok = PdfJoiner::join(parts, joined, *cancelled);
        if (ok && !cancelled->load()) {
            QFile::remove(target);
            ok = QFile::rename(joined, target);
        }
        // The printer waits for this worker before it goes.
        QMetaObject::invokeMethod(
            this,
            [this, generation, ok] {
                if (generation != generation_ || state_ != State::Joining)
                    return;
                end();
                if (!ok)
                    qWarning() << "Internal Printing Error: the parts of the PDF could not be joined";
                emit pdfWritten(pdfPath_, ok);
            },
            Qt::QueuedConnection);
    });
}
