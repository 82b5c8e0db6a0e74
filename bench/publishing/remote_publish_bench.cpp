// What a user waits for when publishing the library to a server, in the
// real application started in this process, offscreen: the site and its
// password given as the settings sheet gives them, then File ▸ "Publish to
// FTP Site" (or "Publish to WebDAV Folder"); the clock runs from the menu
// item to the alert that says the site is online, on the screen. The site
// has about a thousand files in twenty folders: a cover for each book of
// three shelves in the pictures' folder, and the shelves' pages at the top
// and again in nineteen folders of their own, as a template whose site has
// folders makes them.
//
// The servers are pyftpdlib and rclone on 127.0.0.1, started by the group's
// script (bench/groups/remote), which passes their addresses:
//   remote_publish_bench --ftp-port PORT --ftp-log FILE --ftp-root FOLDER
//                        --webdav-url URL [--smoke]
// pyftpdlib's log (a line "connect" per connection, "received PATH" per
// file) tells how many connections a publish opened and what it sent.

#include "BenchPublishing.h"
#include "LibraryDocumentPublishingHelper.h"
#include "PublishingSettings.h"
#include "QUFTPPublisher.h"
#include "QUMediaTableView.h"
#include "QUPublishingTemplate.h"
#include "QUWebDAVPublisher.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cstdio>
#include <cstring>

namespace {

using benchlibrary::ShownClock;

constexpr const char* ProgramName = "remote_publish_bench";
const QString Account = QStringLiteral("publisher");
const QString Password = QStringLiteral("secret");

struct Servers {
    int ftpPort = 0;
    QString ftpLog;
    QString ftpRoot;
    QString webdavUrl;
};

// The template the sites are built with: the bundled Cover Grid, whose
// site holds its page template again in each of nineteen folders (with the
// page's style sheet), in the user's templates folder.
const QString FolderedTemplate = QStringLiteral("Cover Grid in Folders");
constexpr int PageFolders = 19;

bool copyFile(const QString& from, const QString& to)
{
    return QDir().mkpath(QFileInfo(to).path()) && (QFile::exists(to) || QFile::copy(from, to));
}

bool writeFolderedTemplate()
{
    std::shared_ptr<const QUPublishingTemplate> grid;
    for (const std::shared_ptr<const QUPublishingTemplate>& each : QUPublishingTemplate::templates()) {
        if (each->bundleName() == QStringLiteral("Cover Grid"))
            grid = each;
    }
    if (!grid) {
        std::fprintf(stderr, "%s: no template Cover Grid\n", ProgramName);
        return false;
    }
    const QString bundle = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/'
        + QUAbstractTemplate::UserDataFolderName + u'/' + QUAbstractTemplate::TemplatesFolderName + u'/'
        + QUPublishingTemplate::QUPublishingTemplatesDirectory + u'/' + FolderedTemplate + u'.'
        + QUPublishingTemplate::QUPublishingTemplateExtension;
    const QString strings = QStringLiteral("/Contents/Resources/en.lproj/Template.strings");
    bool copied = QDir().mkpath(QFileInfo(bundle + strings).path());
    QFile named(bundle + strings);
    copied = copied && named.open(QIODevice::WriteOnly)
        && named.write("\"Name\" = \"" + FolderedTemplate.toUtf8() + "\";\n") > 0;
    named.close();
    const QString from = grid->siteTemplatePath();
    const QString site = bundle + QStringLiteral("/Contents/") + QUPublishingTemplate::SiteFolderName;
    for (QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories); copied && it.hasNext();) {
        const QString file = it.next();
        copied = copyFile(file, site + u'/' + QDir(from).relativeFilePath(file));
    }
    for (int folder = 1; copied && folder <= PageFolders; ++folder) {
        const QString into = site + QStringLiteral("/shelves-%1/").arg(folder, 2, 10, QLatin1Char('0'));
        for (const QFileInfo& file : QDir(from).entryInfoList(QDir::Files))
            copied = copied && copyFile(file.filePath(), into + file.fileName());
    }
    if (!copied)
        std::fprintf(stderr, "%s: the template %s could not be written\n", ProgramName, qPrintable(FolderedTemplate));
    return copied;
}

// The lines of pyftpdlib's log that begin with `prefix`.
int logLines(const QString& log, const QByteArray& prefix)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    int count = 0;
    for (const QByteArray& line : file.readAll().split('\n'))
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

// One publish as the user starts it, from the menu item to the alert that
// ends it on the screen. Answers the seconds, or -1 when it failed.
double publishOnce(LibraryWindow& window, ShownClock& shown, const QString& item)
{
    LibraryDocumentPublishingHelper* helper = window.document()->helper<LibraryDocumentPublishingHelper>();
    QAction* publish = benchlibrary::enabledMenuItem(window, item, ProgramName);
    if (!helper || !publish)
        return -1;
    benchlibrary::PublishEnds ends(helper);
    benchlibrary::AlertAnswerer alerts(shown, ProgramName, QStringLiteral("OK"));
    const double start = shown.now();
    publish->trigger();
    const double end = shown.waitUntilShown(start, [&] { return ends.count() > 0 && !benchlibrary::progressPanel(); });
    if (end < 0 || !ends.succeeded() || alerts.firstShownAt() < 0) {
        std::fprintf(stderr, "%s: %s did not end well\n", ProgramName, qPrintable(item));
        return -1;
    }
    return (alerts.firstShownAt() - start) / 1000.0;
}

// The FTP site as the sheet's FTP pane stores it; without a keyring (the
// benchmark has no session bus) the site and its password last for the run.
bool chooseFtpSite(LibraryDocumentPublishingHelper& helper, const Servers& servers)
{
    QUFTPPublisher* ftp = helper.ftp();
    FtpSite site = ftp->addFTPSite();
    site.label = QStringLiteral("Loopback");
    site.server = QStringLiteral("127.0.0.1");
    site.port = servers.ftpPort;
    site.account = Account;
    ftp->updateSelectedFTPSite(site, Password);
    ftp->setSelectedTemplateName(FolderedTemplate);
    helper.setPublisherIdentifier(PublishingSettings::ftpIdentifier);
    return helper.isReadyToPublish();
}

bool chooseWebDavFolder(LibraryDocumentPublishingHelper& helper, const Servers& servers)
{
    QUWebDAVPublisher* dav = helper.webDAV();
    dav->setFolderURL(servers.webdavUrl);
    dav->setAccount(Account);
    dav->setPassword(Password);
    dav->setSelectedTemplateName(FolderedTemplate);
    helper.setPublisherIdentifier(PublishingSettings::dotMacIdentifier);
    return helper.isReadyToPublish();
}

int publishToServers(int books, const Servers& servers)
{
    QElapsedTimer clock;
    clock.start();
    if (!benchlibrary::quietDesktopOpener())
        return 1;
    int status = 1;
    const int exit = benchlibrary::runUserApplication(ProgramName, [&](LibraryWindow& window) {
        ShownClock shown(clock);
        shown.watch(window.mediumTable()->viewport());
        if (shown.waitUntilShown(0, [&] { return shown.paints() > 0 && benchlibrary::shownItemCount(window) == books; }) < 0) {
            std::fprintf(stderr, "%s: the library never showed its %d books\n", ProgramName, books);
            return;
        }
        // A new library's first start writes the items' metadata files
        // under a progress panel of its own: the publish starts after it.
        shown.waitUntilShown(shown.now(), [] { return !benchlibrary::progressPanel(); });
        LibraryDocumentPublishingHelper* helper = window.document()->helper<LibraryDocumentPublishingHelper>();
        if (!helper || !chooseFtpSite(*helper, servers)) {
            std::fprintf(stderr, "%s: the FTP site could not be chosen\n", ProgramName);
            return;
        }
        const QString ftpItem = QStringLiteral("Publish to FTP Site");
        const int connectionsBefore = logLines(servers.ftpLog, "connect");
        const double first = publishOnce(window, shown, ftpItem);
        if (first < 0)
            return;
        const int connections = logLines(servers.ftpLog, "connect") - connectionsBefore;
        const QString site = servers.ftpRoot + QStringLiteral("/quindlelibrary");
        int files = 0;
        int folders = 0;
        for (QDirIterator it(site, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();) {
            it.next();
            (it.fileInfo().isDir() ? folders : files) += 1;
        }
        std::printf("metric remote.ftp_first_publish_1k_files_s %.2f s\n", first);
        std::printf("metric remote.ftp_connections_per_publish %d connections\n", connections);
        std::printf("metric remote.site_files %d files\n", files);
        std::printf("metric remote.site_folders %d folders\n", folders);

        const int receivedBefore = logLines(servers.ftpLog, "received");
        const double again = publishOnce(window, shown, ftpItem);
        if (again < 0)
            return;
        std::printf("metric remote.ftp_republish_unchanged_1k_files_s %.2f s\n", again);
        std::printf("metric remote.ftp_republish_unchanged_files_sent %d files\n",
                    logLines(servers.ftpLog, "received") - receivedBefore);

        if (!chooseWebDavFolder(*helper, servers)) {
            std::fprintf(stderr, "%s: the WebDAV folder could not be chosen\n", ProgramName);
            return;
        }
        const double dav = publishOnce(window, shown, QStringLiteral("Publish to WebDAV Folder"));
        if (dav < 0)
            return;
        std::printf("metric remote.webdav_first_publish_1k_files_s %.2f s\n", dav);
        status = 0;
    });
    return exit ? exit : status;
}

QString argument(int argc, char** argv, const char* name)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    }
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    benchlibrary::takeSmokeArgument(argc, argv);
    // A step, in the home the first process isolated: --make-library BOOKS,
    // or --publish BOOKS and the servers.
    if (argc == 3 && std::strcmp(argv[1], "--make-library") == 0) {
        const int books = QString::fromLocal8Bit(argv[2]).toInt();
        return benchlibrary::runProgram<QApplication>(argc, argv, ProgramName, [&] {
            return writeFolderedTemplate() ? benchlibrary::makePublishingLibrary(books, true) : 1;
        });
    }
    Servers servers;
    servers.ftpPort = argument(argc, argv, "--ftp-port").toInt();
    servers.ftpLog = argument(argc, argv, "--ftp-log");
    servers.ftpRoot = argument(argc, argv, "--ftp-root");
    servers.webdavUrl = argument(argc, argv, "--webdav-url");
    if (servers.ftpPort <= 0 || servers.ftpLog.isEmpty() || servers.ftpRoot.isEmpty() || servers.webdavUrl.isEmpty()) {
        std::fprintf(stderr,
                     "usage: %s --ftp-port PORT --ftp-log FILE --ftp-root FOLDER --webdav-url URL [--smoke]\n",
                     ProgramName);
        return 2;
    }
    if (std::strcmp(argv[1], "--publish") == 0)
        return publishToServers(QString::fromLocal8Bit(argv[2]).toInt(), servers);
    // Each library in a home of its own: made by one process, published by
    // the next. About a thousand files: the covers of the published books
    // (one in twenty is private) and their shelves' pages, at the top and
    // in each of the template's folders.
    QCoreApplication application(argc, argv);
    const QString books = QString::number(benchlibrary::sized(570, 30));
    QStringList publish{QStringLiteral("--publish"), books};
    for (int i = 1; i < argc; ++i)
        publish.append(QString::fromLocal8Bit(argv[i]));
    return benchlibrary::runStepsInNewHome({{QStringLiteral("--make-library"), books}, publish}) ? 0 : 1;
}
