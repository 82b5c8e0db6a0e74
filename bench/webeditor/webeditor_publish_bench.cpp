// What a user waits for when adding the library to a web-editor site, in
// the real application started in this process, offscreen: a library of
// 1,000 items, a fixture site document whose site already has 50 pages,
// the publishing settings stored as the settings sheet stores them (the
// iWeb publisher, the library's own shelf), then File ▸ "Publish to iWeb";
// the clock runs from the menu item to the site's index written and the
// progress panel gone, with nothing left queued. The library is made by a
// process of its own first.

#include "BenchSmoke.h"
#include "BenchWindowLibrary.h"
#include "LibraryDocumentPublishingHelper.h"
#include "LibraryWindowActions.h"
#include "QUMediaTableView.h"
#include "QUShelf.h"
#include "QUiWebEditor.h"
#include "QUiWebPublisher.h"
#include "UserPath.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include <cstdio>

namespace {

constexpr const char* Program = "webeditor_publish_bench";

// The fixture site document of the tests, its first site of 50 pages.
bool makeDomain(const QString& folder)
{
    const QString script =
        qEnvironmentVariable("QL_SOURCE_DIR") + QStringLiteral("/tests/data/webeditor/make_domain.py");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {script, folder, QStringLiteral("--pages"), QStringLiteral("50")});
    return python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

// The settings as the sheet stores them: iWeb, and the library's own
// shelf only.
bool choosePublishing(LibraryWindow& window)
{
    LibraryDocumentPublishingHelper* helper = window.document()->helper<LibraryDocumentPublishingHelper>();
    if (!helper)
        return false;
    helper->setPublisherIdentifier(QStringLiteral("iWeb"));
    helper->setPublishEverything(false);
    const QList<QUShelf*> shelves = helper->shelvesAppropriateForPublishing();
    if (shelves.isEmpty())
        return false;
    helper->setShelvesToPublish({shelves.first()});
    return helper->publisherIdentifier() == QStringLiteral("iWeb") && helper->isReadyToPublish();
}

int publish(QElapsedTimer& clock)
{
    const QString sites = QDir::home().filePath(QStringLiteral("Sites"));
    if (!makeDomain(sites)) {
        std::fprintf(stderr, "%s: the site document could not be made\n", Program);
        return 1;
    }
    QUiWebEditor::setDomainSearchFolders({sites});
    QUiWebEditor::setApplicationPath(sites + QStringLiteral("/editor/web-editor"));
    const QString index = sites + QStringLiteral("/Domain.sites2/index.xml");
    int status = 1;
    const int exit = benchlibrary::runUserApplication(Program, [&](LibraryWindow& window) {
        benchlibrary::ShownClock shown(clock);
        shown.watch(window.mediumTable()->viewport());
        if (!benchlibrary::waitUntilTheWindowAloneShows(shown, window) || !choosePublishing(window)) {
            std::fprintf(stderr, "%s: iWeb could not be chosen\n", Program);
            return;
        }
        LibraryDocumentPublishingHelper* helper = window.document()->helper<LibraryDocumentPublishingHelper>();
        window.actions()->validateAll();
        QAction* item = benchlibrary::menuItem(window, QStringLiteral("Publish to iWeb"));
        if (!item || !item->isEnabled()) {
            std::fprintf(stderr, "%s: no enabled Publish to iWeb item\n", Program);
            return;
        }
        int finished = 0;
        bool succeeded = false;
        QObject::connect(helper, &LibraryDocumentPublishingHelper::publishFinished, helper, [&](bool ok) {
            ++finished;
            succeeded = ok;
        });
        const double start = shown.now();
        item->trigger();
        const double end = shown.waitUntilShown(start, [&] { return finished > 0 && !benchlibrary::progressPanel(); });
        if (end < 0 || !succeeded || !QFileInfo::exists(index)) {
            std::fprintf(stderr, "%s: the publish did not write the site's index\n", Program);
            return;
        }
        std::printf("metric webeditor.publish_1k_items_s %.2f s\n", (end - start) / 1000.0);
        status = 0;
    });
    return exit ? exit : status;
}

}  // namespace

int main(int argc, char** argv)
{
    return benchlibrary::runLibraryThenWindow(
        argc, argv, Program, [] { return benchlibrary::makeWindowLibrary(Program, benchlibrary::sized(1000, 40)); },
        publish);
}
