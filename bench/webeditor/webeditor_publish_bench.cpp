// What a user waits for when adding the library to a web-editor site, in
// the real application started in this process, offscreen: a library of
// 1,000 books with covers on three shelves, a fixture site document whose
// site already has 50 pages, the publishing settings stored as the
// settings sheet stores them (the iWeb publisher, the three shelves), then
// File ▸ "Publish to iWeb"; the clock runs from the menu item to the site's
// index written, the progress panel gone and the window painted. The
// library is made by a process of its own first.

#include "BenchPublishing.h"
#include "BenchSmoke.h"
#include "EditorProcessHost.h"
#include "LibraryDocumentPublishingHelper.h"
#include "QUMediaTableView.h"
#include "QUShelf.h"
#include "QUYourShelf.h"
#include "QUiWebEditor.h"
#include "UserPath.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <chrono>
#include <cstdio>

namespace {

constexpr const char* Program = "webeditor_publish_bench";

// The fixture site document of the tests, its first site of 50 pages, and
// the stand-in for the editor's program beside it.
bool makeDomain(const QString& folder)
{
    const QString script =
        qEnvironmentVariable("QL_SOURCE_DIR") + QStringLiteral("/tests/data/webeditor/make_domain.py");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {script, folder, QStringLiteral("--pages"), QStringLiteral("50")});
    return python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

// Quits the editor's program when it goes, whatever way the run ended.
class EditorQuitter {
public:
    explicit EditorQuitter(QString program) : program_(std::move(program)) { }
    ~EditorQuitter()
    {
        if (!EditorProcessHost::makeLinux()->quit(program_, std::chrono::seconds(10)))
            std::fprintf(stderr, "%s: the editor started by the publish did not quit\n", Program);
    }
    EditorQuitter(const EditorQuitter&) = delete;
    EditorQuitter& operator=(const EditorQuitter&) = delete;

private:
    QString program_;
};

// The settings as the sheet stores them: iWeb, and the three shelves.
bool choosePublishing(LibraryWindow& window)
{
    LibraryDocumentPublishingHelper* helper = window.document()->helper<LibraryDocumentPublishingHelper>();
    if (!helper)
        return false;
    helper->setPublisherIdentifier(QStringLiteral("iWeb"));
    helper->setPublishEverything(false);
    QList<QUShelf*> chosen;
    for (QUShelf* shelf : helper->shelvesAppropriateForPublishing()) {
        if (dynamic_cast<QUYourShelf*>(shelf) && benchlibrary::ShelfNames.contains(shelf->name()))
            chosen.append(shelf);
    }
    if (chosen.size() != benchlibrary::ShelfNames.size())
        return false;
    helper->setShelvesToPublish(chosen);
    return helper->publisherIdentifier() == QStringLiteral("iWeb") && helper->isReadyToPublish();
}

int publish(QElapsedTimer& clock, int books)
{
    const QString sites = QDir::home().filePath(QStringLiteral("Sites"));
    if (!makeDomain(sites)) {
        std::fprintf(stderr, "%s: the site document could not be made\n", Program);
        return 1;
    }
    const QString editor = sites + QStringLiteral("/editor/web-editor");
    QUiWebEditor::setDomainSearchFolders({sites});
    QUiWebEditor::setApplicationPath(editor);
    const QString index = sites + QStringLiteral("/Domain.sites2/index.xml");
    int status = 1;
    const int exit = benchlibrary::runUserApplication(Program, [&](LibraryWindow& window) {
        // The publish starts the editor again when it is done: the
        // stand-in is told to quit, so that nothing of the run outlives it.
        const EditorQuitter quitter(editor);
        benchlibrary::ShownClock shown(clock);
        shown.watch(window.mediumTable()->viewport());
        if (shown.waitUntilShown(0, [&] { return shown.paints() > 0 && benchlibrary::shownItemCount(window) == books; })
            < 0) {
            std::fprintf(stderr, "%s: the library never showed its %d books\n", Program, books);
            return;
        }
        if (!choosePublishing(window)) {
            std::fprintf(stderr, "%s: iWeb could not be chosen\n", Program);
            return;
        }
        // A new library's first start writes the items' metadata files
        // under a progress panel of its own: the publish starts after it.
        shown.waitUntilShown(shown.now(), [] { return !benchlibrary::progressPanel(); });
        LibraryDocumentPublishingHelper* helper = window.document()->helper<LibraryDocumentPublishingHelper>();
        QAction* item = benchlibrary::enabledMenuItem(window, QStringLiteral("Publish to iWeb"), Program);
        if (!item)
            return;
        benchlibrary::PublishEnds ends(helper);
        // An alert (a failed publish says why) is answered and told, so
        // that the run ends instead of waiting for a user.
        benchlibrary::AlertAnswerer alerts(shown, Program);
        const double start = shown.now();
        item->trigger();
        const double end =
            shown.waitUntilShown(start, [&] { return ends.count() > 0 && !benchlibrary::progressPanel(); });
        if (end < 0 || !ends.succeeded() || !QFileInfo::exists(index)) {
            std::fprintf(stderr, "%s: the publish did not write the site's index\n", Program);
            return;
        }
        std::printf("metric webeditor.publish_1k_items_s %.2f s\n", (end - start) / 1000.0);
        status = 0;
    });
    return exit ? exit : status;
}

int books()
{
    return benchlibrary::sized(1000, 30);
}

}  // namespace

int main(int argc, char** argv)
{
    return benchlibrary::runLibraryThenWindow(
        argc, argv, Program, [] { return benchlibrary::makePublishingLibrary(books(), true); },
        [](QElapsedTimer& clock) { return publish(clock, books()); });
}
