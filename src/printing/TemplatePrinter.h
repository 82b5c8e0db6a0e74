#pragma once

#include "Error.h"
#include "QUPrintTemplate.h"

#include <QDate>
#include <QObject>
#include <QPageLayout>
#include <QPointer>
#include <QSizeF>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

class KeyValueCoding;
class PrintEngine;
class PrintEnginePage;
class PrintPictureFolder;
class Progress;
class QTemporaryDir;

// Prints shelves through a print template. The template's page is filled
// with as many items as fit and laid out by a real web engine, one printed
// page at a time, in one engine page that is used again for every printed
// page; each shelf starts on a new page. Pagination runs on the main
// thread's event loop without blocking it: paginate() returns at once and
// paginated() or failed() follows. The printed pages are then written as a
// PDF at the page layout's size and margins.
//
// The engine keeps something of every page it lays out or prints until its
// process ends, so a long print is spread over several engine pages, each
// in a process of its own, one after the other: the pages are laid out a
// hundred or so to an engine page, and the PDF of many pages is written in
// parts that are then joined into one file. Memory then stays flat in the
// page count.
//
// The pictures the pages show (covers, the owner's picture) are drawn,
// encoded and written on workers; the main thread only reads what each item
// holds. Items go to the engine once the pictures they show are on disk.
//
// The template's own scripts never run; ours run in a world of their own.
//
// The engine is loaded with the first printer made (PrintEngineLoader);
// where it cannot be, every pagination fails with the reason.
class TemplatePrinter : public QObject {
    Q_OBJECT
public:
    static inline const QString ErrorDomain = QStringLiteral("Quindle Library");
    static constexpr qint64 CancelledError = 1;
    static constexpr qint64 InvalidTemplateError = -1;
    static constexpr qint64 PrintingFailedError = 0;

    struct Shelf {
        QString name;
        // In print order; they must outlive the pagination.
        QList<const KeyValueCoding*> items;
    };

    struct Request {
        std::shared_ptr<const QUPrintTemplate> printTemplate;
        QList<Shelf> shelves;
        QString fullName;
        QDate publishDate;
        QPageLayout pageLayout;
    };

    // Makes the engine a printer lays its pages out with: null, with the
    // reason, when there is none.
    using EngineMaker = std::function<std::unique_ptr<PrintEngine>(QString* error)>;

    // With the web engine's module, loaded with the first printer made.
    explicit TemplatePrinter(QObject* parent = nullptr);
    explicit TemplatePrinter(const EngineMaker& makeEngine, QObject* parent = nullptr);
    ~TemplatePrinter() override;

    // Starts laying out the pages of `request`; false (and nothing
    // started) while a pagination or PDF is under way. `progress`, when
    // given, counts the items placed and is watched for Cancel.
    bool paginate(const Request& request, std::shared_ptr<Progress> progress = {});
    // Stops a pagination or PDF under way; failed() reports the cancel.
    void cancel();
    bool isBusy() const;

    // The printed pages of the last pagination, as the markup of each
    // page's body with every placeholder filled.
    const QStringList& pages() const { return pages_; }
    // Items too tall for an empty page, each printed alone and cut.
    int clippedItems() const { return clipped_; }
    const Request& request() const { return request_; }

    // Writes the pages as a PDF to `path`; pdfWritten() follows. False
    // when there are no pages or something is under way.
    bool writePdf(const QString& path);

    // The whole printed document: the template's head, then every page in
    // a box of the page's printable size.
    QString printedDocument() const;
    // The same with only `count` pages from `first`.
    QString printedDocument(int first, int count) const;

    // The printable area of `layout` in CSS pixels, as pages are laid out.
    static QSizeF printableSize(const QPageLayout& layout);

    // Sets what the web engine needs to start here (its sandbox off when
    // running as root, no GPU when offscreen), unless already set. Before
    // the first engine page is made; the constructor calls it.
    static void prepareEngineEnvironment();

    // The user whose name pages show: `meCardName` when it is not empty,
    // else the account's full name (GECOS), else the login name.
    static QString ownerFullName(const QString& meCardName);

signals:
    void paginated();
    void failed(const Error& error);
    void pdfWritten(const QString& path, bool success);

private:
    enum class State { Idle, LoadingTemplate, Laying, LoadingOutput, Writing, Joining };

    // Runs `script` in our world of the page; `then`, when given, gets its
    // answer from the event loop, unless another run has begun meanwhile.
    void runScript(const QString& script, std::function<void(const QVariant&)> then = {});
    // A new engine page with our settings, telling us what it does.
    std::unique_ptr<PrintEnginePage> makePage();
    // Puts a new engine page in the place of the one in use.
    void replacePage();
    // Loads the pages from `first` (as many as one part holds) and has
    // them written as a PDF to `partPath`.
    bool writePart(int first, const QString& partPath);
    void partWritten(const QString& path, bool success);
    void loadFinished(bool ok);
    void titleChanged(const QString& title);
    void templateLoaded();
    void nextPage();
    void sendBlocks();
    void blocksPlaced(const QVariantMap& result);
    void finishPage();
    void allPagesLaid();
    void fail(const Error& error);
    void end();
    bool cancelledNow();
    // Runs `step` once every picture promised so far is on disk (at once
    // when none is being made); steps run in the order given.
    void afterPictures(std::function<void()> step);
    void makePromisedPictures();
    void pictureMade(quint64 generation, const QString& fileName);
    QString filledBlock(int index) const;
    static Error invalidTemplateError(const QString& detail);
    static Error internalError(const QString& detail);

    // Null when the engine could not be loaded, with the reason.
    std::unique_ptr<PrintEngine> engine_;
    QString engineError_;
    // Goes before its engine.
    std::unique_ptr<PrintEnginePage> page_;
    // Bumped whenever the page is replaced, so that its late answers are
    // ignored.
    quint64 pageSerial_ = 0;
    // Printed pages laid out or written by the page in use.
    int pagesOnThisPage_ = 0;
    // A cancelled run leaves its page busy (a load or a script may still
    // end); the next run starts in a fresh page, so that no such ending is
    // taken for its own.
    bool pageLeftBusy_ = false;
    // The pagination goes on in a fresh page once the template is loaded.
    bool resuming_ = false;
    // Shared with a join under way, which may outlast a run.
    std::shared_ptr<QTemporaryDir> scratch_;
    std::unique_ptr<PrintPictureFolder> pictures_;
    // Makes the pictures; waited for when the printer goes.
    QThreadPool picturePool_;
    // Joins the parts of a PDF; waited for when the printer goes.
    QThreadPool joinPool_;
    std::shared_ptr<std::atomic_bool> joinCancelled_;
    // Pictures of this run still being made, and what waits for them.
    int picturesPending_ = 0;
    QList<std::function<void()>> afterPictures_;
    State state_ = State::Idle;
    // Bumped at every start and end, so that late answers of the engine
    // for an earlier run are ignored.
    quint64 generation_ = 0;
    Request request_;
    std::shared_ptr<Progress> progress_;
    QSizeF printable_;

    // The template as the script prepared it.
    int columns_ = 1;
    bool single_ = false;
    QString block_;
    QString content_;
    QString head_;

    // Where the pagination is.
    int shelf_ = 0;
    int position_ = 0;
    QString shelfContent_;
    int sent_ = 0;
    int lastPlaced_ = 0;
    int onPage_ = 0;
    QString token_;
    QStringList pages_;
    QList<int> pageShelves_;
    int clipped_ = 0;
    qint64 totalItems_ = 0;
    QString pdfPath_;
    // The part being written, and those written so far.
    int partFirst_ = 0;
    QString partPath_;
    QStringList parts_;
};
