// What a user waits for when publishing the library to a folder, in the
// real application started in this process, offscreen: the publishing
// settings stored as the settings sheet stores them (the Folder publisher,
// three chosen shelves, a template, a folder), then File ▸ "Publish to
// Folder"; the clock runs from the menu item to the finished site swapped
// into the folder and the progress panel gone from the window, with
// nothing left queued.
//
// Three shelves of 10,000 books with covers, published with the Cover Grid
// template, then published again unchanged (the drawn covers are reused);
// and three shelves of 100,000 books without covers, published with the
// Text List template, with the growth of the resident memory during that
// publish. The longest time the event loop did not turn during a publish
// is printed too: the window must stay responsive. Each library is made by
// a process of its own first, so what making it allocated is not measured.

#include "BenchStoreLibrary.h"
#include "LibraryDocument.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryDocumentPublishingHelper.h"
#include "LibraryWindowActions.h"
#include "ManagedObject.h"
#include "PublishingSettings.h"
#include "QUCoverImageManagedObject.h"
#include "QUFolderPublisher.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaArrayController.h"
#include "QUMediaTableView.h"
#include "QURootShelfManagedObject.h"
#include "QUYourShelf.h"
#include "UserPath.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using benchlibrary::ShownClock;

const QStringList ShelfNames = {QStringLiteral("Attic"), QStringLiteral("Living Room"), QStringLiteral("Office")};

// A cover of its own for every book: a JPEG as scanned covers are, of a
// colour and a number no other cover has.
QByteArray coverPicture(int serial)
{
    QImage image(240, 360, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(serial * 37 % 360, 90 + serial % 120, 120 + serial % 100));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(44);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(serial));
    painter.fillRect(QRect(20, 20 + serial % 200, 200, 24), QColor::fromHsv(serial * 91 % 360, 200, 230));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// The library in the home the environment gives: `books` books on the
// library shelf, a third of them on each of three shelves, one in twenty
// private, each with a cover when `covers` holds.
int makeLibrary(int books, bool covers)
{
    benchlibrary::UserLibraryMaker maker;
    const QList<QUYourShelf*> shelves = maker.open() ? maker.makeUserShelves(ShelfNames) : QList<QUYourShelf*>();
    QURootShelfManagedObject* root = maker.rootShelf();
    if (shelves.isEmpty() || !root)
        return 1;
    QULibraryManagedObjectContext* context = maker.context();
    benchlibrary::BenchWords random{quint32(books)};
    static const QStringList people = {"Jane Austen", "José Saramago", "Émile Zola", "Kurt Vonnegut", "Лев Толстой"};
    for (int i = 0; i < books; ++i) {
        ManagedObject* item = context->insertNewObject(QUMediumEntityName);
        const QVariantMap values = {
            {QStringLiteral("type"), QUBookMediumType},
            {QStringLiteral("title"), random.title() + QStringLiteral(" %1").arg(i)},
            {QStringLiteral("creatorsCompositeString"), random.pick(people) + u'\n' + random.pick(people)},
            {QStringLiteral("publishersCompositeString"), random.word() + QStringLiteral(" Press")},
            {QStringLiteral("publishDate"), QDateTime(QDate(1940 + i % 85, 1 + i % 12, 1), QTime(0, 0), Qt::UTC)},
            {QStringLiteral("rating"), random.bounded(6)},
            {QUMediaPrivateCollectionAttributeKey, i % 20 == 7},
        };
        item->setValuesForKeys(values);
        item->setToOne(root, QUShelfRootShelfRelationshipKey);
        shelves.at(i % 3)->addToMany(item, QUShelfMediaRelationshipKey);
        if (covers) {
            auto* cover = dynamic_cast<QUCoverImageManagedObject*>(context->insertNewObject(QUCoverImageEntityName));
            if (!cover)
                return 1;
            cover->setPlainCoverImageData(coverPicture(i));
            item->setToOne(cover, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
        }
        // Saved every few thousand books, so no one save holds them all.
        if (i % 2000 == 1999 && !context->processPendingChangesAndSave())
            return 1;
    }
    const bool saved = context->processPendingChangesAndSave();
    maker.document.close();
    return saved ? 0 : 1;
}

QWidget* progressPanel()
{
    for (QWidget* each : QApplication::topLevelWidgets()) {
        if (each->objectName() == QStringLiteral("progressPanel") && each->isVisible())
            return each;
    }
    return nullptr;
}

QAction* menuItem(LibraryWindow& window, const QString& title)
{
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

// The longest time between two turns of the event loop while it watches:
// what the window would not answer a click for.
class StallWatch : public QObject {
public:
    StallWatch()
    {
        timer_.setInterval(2);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const double now = double(clock_.nsecsElapsed()) / 1e6;
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void start()
    {
        longest_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    double stop()
    {
        timer_.stop();
        return std::max(longest_, double(clock_.nsecsElapsed()) / 1e6 - last_);
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = 0;
    double longest_ = 0;
};

// One publish as the user starts it: the menu item, up to the site in
// place and the panel gone. Answers the seconds, or -1 when it failed.
double publishOnce(LibraryWindow& window, ShownClock& shown, const QString& site, const char* name)
{
    LibraryDocumentPublishingHelper* helper = window.document()->helper<LibraryDocumentPublishingHelper>();
    QAction* publish = menuItem(window, QStringLiteral("Publish to Folder"));
    if (!helper || !publish) {
        std::fprintf(stderr, "folder_publish_bench: no Publish to Folder item\n");
        return -1;
    }
    window.actions()->validateAll();
    if (!publish->isEnabled()) {
        std::fprintf(stderr, "folder_publish_bench: Publish to Folder is disabled\n");
        return -1;
    }
    int finished = 0;
    bool succeeded = false;
    const QMetaObject::Connection watching =
        QObject::connect(helper, &LibraryDocumentPublishingHelper::publishFinished, helper, [&](bool ok) {
            ++finished;
            succeeded = ok;
        });
    const QDateTime before = QFileInfo(site + QStringLiteral("/index.html")).lastModified();
    // An alert (a failed publish says why) is answered and told.
    QTimer alerts;
    QObject::connect(&alerts, &QTimer::timeout, [] {
        for (QWidget* each : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(each);
            if (!box || !box->isVisible() || box->buttons().isEmpty())
                continue;
            std::fprintf(stderr, "folder_publish_bench: alert: %s %s\n", qPrintable(box->text()),
                         qPrintable(box->informativeText()));
            box->buttons().first()->click();
        }
    });
    alerts.start(200);
    StallWatch stalls;
    stalls.start();
    const double cpu = benchlibrary::processCpuMilliseconds();
    const double start = shown.now();
    publish->trigger();
    const double end = shown.waitUntilShown(start, [&] { return finished > 0 && !progressPanel(); });
    const double stalled = stalls.stop();
    QObject::disconnect(watching);
    const QFileInfo index(site + QStringLiteral("/index.html"));
    if (end < 0 || !succeeded || !index.isFile() || (before.isValid() && index.lastModified() < before)) {
        std::fprintf(stderr, "folder_publish_bench: the publish did not put a site in %s\n", qPrintable(site));
        return -1;
    }
    std::printf("metric publishing.%s_cpu_s %.2f s\n", name, (benchlibrary::processCpuMilliseconds() - cpu) / 1000.0);
    std::printf("metric publishing.%s_longest_stall_ms %.1f ms\n", name, stalled);
    return (end - start) / 1000.0;
}

// The publishing settings as the sheet stores them: the Folder publisher,
// the three shelves, `templateName`, and `folder`.
bool choosePublishing(LibraryWindow& window, const QString& templateName, const QString& folder)
{
    LibraryDocumentPublishingHelper* helper = window.document()->helper<LibraryDocumentPublishingHelper>();
    if (!helper || !helper->folder())
        return false;
    helper->setPublisherIdentifier(PublishingSettings::folderIdentifier);
    helper->setPublishEverything(false);
    QList<QUShelf*> chosen;
    for (QUShelf* shelf : helper->shelvesAppropriateForPublishing()) {
        if (dynamic_cast<QUYourShelf*>(shelf) && ShelfNames.contains(shelf->name()))
            chosen.append(shelf);
    }
    if (chosen.size() != ShelfNames.size())
        return false;
    helper->setShelvesToPublish(chosen);
    helper->folder()->setSelectedTemplateName(templateName);
    helper->folder()->setPublishingDirectory(folder);
    return helper->folder()->selectedTemplateName() == templateName && helper->isReadyToPublish();
}

// Publishes the library of `books` books (with covers: twice, the second
// time unchanged) in the application's own run.
int publishLibrary(int books, bool covers, const char* size)
{
    QElapsedTimer clock;
    clock.start();
    // The published folder is shown in the file manager when a publish
    // ends: a stand-in that does nothing takes the desktop's opener's place.
    const QString bin = QDir::home().filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    QFile opener(bin + QStringLiteral("/xdg-open"));
    if (!opener.open(QIODevice::WriteOnly) || opener.write("#!/bin/sh\nexit 0\n") < 0)
        return 1;
    opener.close();
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", (bin + u':' + qEnvironmentVariable("PATH")).toLocal8Bit());
    const QString folder = QDir::home().filePath(QStringLiteral("Web Site"));
    const QString site = folder + u'/' + QUFolderPublisher::QUReadOnlySharedLibraryDirectoryName;

    int status = 1;
    const int exit = benchlibrary::runUserApplication("folder_publish_bench", [&](LibraryWindow& window) {
        ShownClock shown(clock);
        shown.watch(window.mediumTable()->viewport());
        if (shown.waitUntilShown(0, [&] { return shown.paints() > 0 && benchlibrary::shownItemCount(window) == books; }) < 0) {
            std::fprintf(stderr, "folder_publish_bench: the library never showed its %d books\n", books);
            return;
        }
        if (!choosePublishing(window, covers ? QStringLiteral("Cover Grid") : QStringLiteral("Text List"), folder)) {
            std::fprintf(stderr, "folder_publish_bench: the publishing settings could not be chosen\n");
            return;
        }
        // A new library's first start writes the items' metadata files
        // under a progress panel of its own: the publish starts after it.
        shown.waitUntilShown(shown.now(), [] { return !progressPanel(); });
        const qint64 resident = benchlibrary::residentKilobytes();
        benchlibrary::resetPeakResident();
        const QString name =
            covers ? QStringLiteral("folder_%1_covers").arg(QLatin1String(size)) : QStringLiteral("folder_%1").arg(QLatin1String(size));
        const double seconds = publishOnce(window, shown, site, qPrintable(name));
        if (seconds < 0)
            return;
        std::printf("metric publishing.%s_s %.2f s\n", qPrintable(name), seconds);
        std::printf("metric publishing.peak_growth_%s%s_mb %.1f MB\n", size, covers ? "_covers" : "",
                    double(benchlibrary::statusKilobytes("VmHWM:") - resident) / 1024.0);
        if (covers) {
            shown.waitUntilShown(shown.now(), [] { return true; });
            const QString again = QStringLiteral("republish_unchanged_%1").arg(QLatin1String(size));
            const double secondsAgain = publishOnce(window, shown, site, qPrintable(again));
            if (secondsAgain < 0)
                return;
            std::printf("metric publishing.%s_s %.2f s\n", qPrintable(again), secondsAgain);
        }
        const qint64 pictures = QDir(site + QStringLiteral("/images")).entryList(QDir::Files).size();
        const qint64 pages = QDir(site).entryList({QStringLiteral("*.html")}, QDir::Files).size();
        std::printf("metric publishing.%s_pages %lld pages\n", qPrintable(name), static_cast<long long>(pages));
        std::printf("metric publishing.%s_pictures %lld files\n", qPrintable(name), static_cast<long long>(pictures));
        status = 0;
    });
    return exit ? exit : status;
}

// Each library in a home of its own: made by one process, published by
// the next.
int runSteps()
{
    struct Case {
        int books;
        bool covers;
        const char* size;
    };
    for (const Case& c : {Case{benchlibrary::sized(10000, 150), true, "10k"},
                          Case{benchlibrary::sized(100000, 600), false, "100k"}}) {
        const QString books = QString::number(c.books);
        const QString kind = c.covers ? QStringLiteral("covers") : QStringLiteral("plain");
        if (!benchlibrary::runStepsInNewHome({{QStringLiteral("--make-library"), books, kind},
                                              {QStringLiteral("--publish"), books, kind, QString::fromLatin1(c.size)}}))
            return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    benchlibrary::takeSmokeArgument(argc, argv);
    if (argc == 1) {
        QCoreApplication application(argc, argv);
        return runSteps();
    }
    // A step, in the home the first process isolated: the step's name, the
    // number of books, "covers" or "plain", and for a publish the size
    // the figures are named by.
    const QString step = QString::fromLocal8Bit(argv[1]);
    const int books = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 0;
    const bool covers = argc > 3 && std::strcmp(argv[3], "covers") == 0;
    if (step == QStringLiteral("--make-library") && argc == 4)
        return benchlibrary::runProgram<QApplication>(argc, argv, "folder_publish_bench",
                                                      [&] { return makeLibrary(books, covers); });
    if (step == QStringLiteral("--publish") && argc == 5)
        return publishLibrary(books, covers, argv[4]);
    std::fprintf(stderr, "usage: folder_publish_bench [--smoke]\n");
    return 2;
}
