// The library as the desktop sees it, through the real outside programs:
// tumblerd asks our thumbnailer for a metadata file's thumbnail, gdbus
// calls our search provider (started by D-Bus activation from its
// .service file) and the provider asks a recording stand-in of the
// application to show an item, and poppler reads the preview card.

#include "LibraryStoreAccess.h"
#include "PluginsLibrary.h"
#include "PrivateBus.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QColor>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace {

// Each test starts from a small library of three items and one metadata file for the first of
// them, lets separate programs work on that data, and judges what they print, draw or send. Items
// are known by their position in uuids, so expected results are written as indexes 0 to 2, and the
// texts and the cover colour given in SetUp are what later assertions look for. The search test
// builds a bus of its own and plays the application on it; the thumbnail test talks to a daemon
// over the session bus; the other two run a program and read its output.
const QString ProviderName = QStringLiteral("com.brightkettle.QuindleLibrary2.SearchProvider");
const QString ShellPath = QStringLiteral("/com/brightkettle/QuindleLibrary2/SearchProvider");
const QString KRunnerPath = QStringLiteral("/com/brightkettle/QuindleLibrary2/KRunner");

// The application as the provider reaches it: it records what it is asked
// to open.
class RecordingApplication : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.brightkettle.QuindleLibrary2.Application")

public:
    // Grows in the order the calls arrive and is not cleared between steps, so the search test
    // reads it as a running count: one entry after the first activation, two after the second.
    QStringList opened;

public Q_SLOTS:
    // Qt calls this from the event loop of the test's own process, which is why the test waits for
    // the entry to appear instead of reading the list straight after a call.
    void Open(const QStringList& addresses) { opened += addresses; }
};

// What tumblerd reports about the thumbnails it was asked for.
class ThumbnailerSignals : public QObject {
    Q_OBJECT

public:
    // An entry in either list ends the test's wait. A reported error therefore stops the test at
    // once with its text, where waiting for ready alone would use up the whole time limit.
    QStringList errors;
    QStringList ready;

public Q_SLOTS:
    // The connection is made with SLOT(), which compares signatures as text at run time. The
    // parameter types here, those in the SLOT() and those of the signal have to agree, and the
    // compiler checks none of it.
    void Error(uint handle, const QStringList& uris, int code, const QString& message)
    {
        Q_UNUSED(handle);
        errors.append(QStringLiteral("%1 (%2): %3").arg(uris.join(u' ')).arg(code).arg(message));
    }
    void Ready(uint handle, const QStringList& uris)
    {
        Q_UNUSED(handle);
        ready += uris;
    }
};

// A library of a few items with their metadata files, in the test's home.
class DesktopIntegrationEndToEnd : public ::testing::Test {
protected:
    // A fatal failure in here makes googletest skip the test body, so the bodies can rely on three
    // identifiers and on a metadata file that exists.
    void SetUp() override
    {
        ASSERT_NE(testsupport::programBus(), nullptr);
        QList<pluginslibrary::Item> items;
        auto add = [&](QVariantMap values, QByteArray cover = {}) {
            pluginslibrary::Item item;
            item.values = std::move(values);
            item.cover = std::move(cover);
            items.append(item);
        };
        // Several checks lean on this item. Its number is stored without hyphens yet is searched
        // for with them, its flag has to be found by the word "signed", and its plain 0x336699
        // cover is the colour looked for in both the thumbnail and the preview card.
        add({{QStringLiteral("type"), QStringLiteral("Book")},
             {QStringLiteral("title"), QStringLiteral("Dune")},
             {QStringLiteral("creatorsCompositeString"), QStringLiteral("Frank Herbert")},
             {QStringLiteral("isbn"), QStringLiteral("9780441013593")},
             {QStringLiteral("isSigned"), true}},
            pluginslibrary::pngCover(300, 450, 0x336699));
        // Shares the word "Dune" with the first item, so one term finds both and adding "messiah"
        // leaves this one. The search for "films" has to find it through its type, as no text
        // given here holds that word.
        add({{QStringLiteral("type"), QStringLiteral("Movie")},
             {QStringLiteral("title"), QStringLiteral("Dune Messiah Live")},
             {QStringLiteral("creatorsCompositeString"), QStringLiteral("Denis Villeneuve")},
             {QStringLiteral("price"), QStringLiteral("$1,299.99")}});
        // The accented letters are the point of this item: it is searched for as "emile" and
        // "zoe".
        add({{QStringLiteral("type"), QStringLiteral("Music")},
             {QStringLiteral("title"), QStringLiteral("Émile et les Étoiles")},
             {QStringLiteral("creatorsCompositeString"), QStringLiteral("Zoé Martin")},
             {QStringLiteral("rare"), true}});
        QString problem;
        // The identifiers are used by index in the order the items were added: 0 is the signed
        // book, 1 the film, 2 the music.
        uuids = pluginslibrary::writeLibrary(LibraryStoreAccess::databasePath(), items, &problem);
        ASSERT_EQ(uuids.size(), 3) << problem.toStdString();
        metadataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
            + QStringLiteral("/Metadata/Quindle Library 2");
        dunePath = metadataFolder + QStringLiteral("/%1.quindle2book").arg(uuids.at(0));
        // The file names two authors on two lines while the library's row names one. The preview
        // test expects "Frank Herbert, Brian Herbert", which can only come from this file.
        ASSERT_TRUE(pluginslibrary::writeMetadataFile(dunePath, uuids.at(0), QStringLiteral("Dune"),
                                                      QStringLiteral("Frank Herbert\nBrian Herbert"),
                                                      QStringLiteral("A desert planet and its spice.")));
    }

    // gdbus's answer to one call, or the reason it failed.
    QString gdbus(const QString& path, const QString& method, const QStringList& arguments, bool* ok)
    {
        // Each argument is an entry of its own, and array arguments are written as GVariant text,
        // such as ['dune', 'messiah'].
        QStringList command{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                            ProviderName, QStringLiteral("--object-path"), path, QStringLiteral("--method"), method};
        command += arguments;
        const testsupport::ProcessResult result = testsupport::runServing(QStringLiteral("gdbus"), command);
        *ok = result.exitCode == 0 && !result.crashedOrFailedToStart;
        // The answer stays in gdbus's printed form. Callers therefore search it as text, down to
        // GVariant punctuation such as 'name': <'Dune: Frank Herbert'>, and on failure they can
        // stream the same string as the message.
        return QString::fromUtf8(*ok ? result.standardOutput : result.standardError).trimmed();
    }

    // Declared first, so it is constructed before the other members, is in place before SetUp asks
    // for the database and cache paths, and is destroyed after them.
    testsupport::IsolatedHome home;
    QStringList uuids;
    QString metadataFolder;
    QString dunePath;
};

// A session bus whose daemon activates the provider from a .service file
// as installed, its Exec pointing at the program of this build.
class ActivatingBus {
public:
    // The service file and the configuration are written before the daemon starts, because it
    // reads them then. A constructor returns nothing, so failure shows as an empty address() with
    // the reason in problem(); callers check the address before using the bus.
    explicit ActivatingBus(const QString& folder)
    {
        const QString services = folder + QStringLiteral("/share/dbus-1/services");
        QDir().mkpath(services);
        // The daemon activates by the Name line, so it has to equal the destination the gdbus
        // calls use; both come from ProviderName.
        testsupport::writeFile(services + QStringLiteral("/com.brightkettle.QuindleLibrary2.SearchProvider.service"),
                               QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2 --provider\n")
                                   .arg(ProviderName, QStringLiteral(QL_SEARCH_PROGRAM))
                                   .toUtf8());
        const QString config = folder + QStringLiteral("/session.conf");
        testsupport::writeFile(config, QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                                                      "Configuration 1.0//EN\" "
                                                      "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                                      "<busconfig><type>session</type>"
                                                      "<listen>unix:path=%1/bus</listen>"
                                                      "<servicedir>%2</servicedir>"
                                                      "<policy context=\"default\"><allow send_destination=\"*\" "
                                                      "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                                      "<allow own=\"*\"/></policy></busconfig>\n")
                                           .arg(folder, services)
                                           .toUtf8());
        // Services it starts reach it as their session bus.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=%1/bus").arg(folder));
        daemon_.setProcessEnvironment(environment);
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        // With --nofork the daemon stays the very process that daemon_ holds, so terminate()
        // reaches it. --print-address makes it write the line that is read below, which is also
        // the sign that it is listening.
        daemon_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                              QStringLiteral("--print-address")});
        daemon_.start();
        // The first wait covers the launch of the program, the second up to ten seconds for its
        // address. On either failure address_ is left empty.
        if (!daemon_.waitForStarted() || !daemon_.waitForReadyRead(10000)) {
            problem_ = QStringLiteral("dbus-daemon did not start: ") + daemon_.errorString();
            return;
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~ActivatingBus()
    {
        // Asks the daemon to end and gives it five seconds. If it is still running after that, the
        // destructor of QProcess kills it.
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }
    QString address() const { return address_; }
    QString problem() const { return problem_; }

private:
    QProcess daemon_;
    QString address_;
    QString problem_;
};

struct SearchCase {
    const char* name;
    const char* terms;  // a GVariant array of strings
    // Positions in uuids. An empty list means that no item may be found.
    QList<int> expected;  // indexes of the items found
};

TEST_F(DesktopIntegrationEndToEnd, ShellSearchFindsAndShowsItems)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("gdbus"))) << "gdbus (libglib2.0-bin) is missing";
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("dbus-daemon"))) << "dbus-daemon (dbus) is missing";
    // Declared before the bus, so the daemon has ended before its folder is removed. The socket
    // lies directly in this folder, and Linux limits a socket path to little more than a hundred
    // bytes, so a deeply nested folder would keep the daemon from listening.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/ql-act-XXXXXX"));
    ActivatingBus bus(folder.path());
    ASSERT_FALSE(bus.address().isEmpty()) << bus.problem().toStdString();
    const QByteArray savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // The gdbus processes started below inherit this variable and so reach the private bus. The
    // guard puts the old address back on every way out, including an ASSERT that returns early.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    auto restore = qScopeGuard([&] { qputenv("DBUS_SESSION_BUS_ADDRESS", savedAddress); });

    // The application's stand-in on the same bus.
    QDBusConnection application = QDBusConnection::connectToBus(bus.address(), QStringLiteral("ql-stand-in"));
    // Qt keeps a named connection open in a table of its own until it is disconnected by name;
    // letting the QDBusConnection object go out of scope does not close it.
    auto disconnect = qScopeGuard([&] { QDBusConnection::disconnectFromBus(QStringLiteral("ql-stand-in")); });
    RecordingApplication recorder;
    // The object is registered before the name is claimed, so whoever sees the name on the bus
    // also finds the object behind it.
    ASSERT_TRUE(application.registerObject(QStringLiteral("/com/brightkettle/QuindleLibrary2"), &recorder,
                                           QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(application.registerService(QStringLiteral("com.brightkettle.QuindleLibrary2")));

    const SearchCase cases[] = {
        {"title", "['dune']", {0, 1}},
        {"two terms", "['dune', 'messiah']", {1}},
        {"creator", "['herbert']", {0}},
        {"accents folded", "['emile', 'zoe']", {2}},
        {"keyword of a flag", "['signed']", {0}},
        {"keyword of a type", "['films']", {1}},
        {"number with hyphens", "['978-0-441-01359-3']", {0}},
        {"nothing", "['zzzz']", {}},
    };
    // The first call finds no owner for the provider's name, so the daemon starts the program for
    // it; the later calls reach the process already running.
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        const QString answer =
            gdbus(ShellPath, QStringLiteral("org.gnome.Shell.SearchProvider2.GetInitialResultSet"),
                  {QString::fromLatin1(c.terms)}, &ok);
        ASSERT_TRUE(ok) << answer.toStdString();
        // Compares in both directions, so an unwanted hit fails as surely as a missing one. For
        // ['dune'] the three comparisons expect true, true and false.
        for (int index = 0; index < uuids.size(); ++index)
            EXPECT_EQ(answer.contains(uuids.at(index)), c.expected.contains(index)) << answer.toStdString();
    }

    bool ok = false;
    // Both identifiers passed in match "dune", but only the first has Frank among its creators, so
    // the narrowed result has to drop the second.
    const QString within = QStringLiteral("['%1', '%2']").arg(uuids.at(0), uuids.at(1));
    QString answer = gdbus(ShellPath, QStringLiteral("org.gnome.Shell.SearchProvider2.GetSubsearchResultSet"),
                           {within, QStringLiteral("['dune', 'frank']")}, &ok);
    ASSERT_TRUE(ok) << answer.toStdString();
    EXPECT_TRUE(answer.contains(uuids.at(0)));
    EXPECT_FALSE(answer.contains(uuids.at(1)));

    // An identifier without an item is left out of the answer and does not make the whole call
    // fail.
    answer = gdbus(ShellPath, QStringLiteral("org.gnome.Shell.SearchProvider2.GetResultMetas"),
                   {QStringLiteral("['%1', 'no-such-item']").arg(uuids.at(0))}, &ok);
    ASSERT_TRUE(ok) << answer.toStdString();
    EXPECT_TRUE(answer.contains(QStringLiteral("'name': <'Dune: Frank Herbert'>"))) << answer.toStdString();
    EXPECT_TRUE(answer.contains(QStringLiteral("'id': <'%1'>").arg(uuids.at(0)))) << answer.toStdString();
    EXPECT_FALSE(answer.contains(QStringLiteral("no-such-item")));

    answer = gdbus(ShellPath, QStringLiteral("org.gnome.Shell.SearchProvider2.ActivateResult"),
                   {uuids.at(0), QStringLiteral("['dune']"), QStringLiteral("0")}, &ok);
    ASSERT_TRUE(ok) << answer.toStdString();
    ASSERT_TRUE(testsupport::eventually([&] { return !recorder.opened.isEmpty(); }));
    EXPECT_EQ(recorder.opened, QStringList{QStringLiteral("quindlelibrary2:") + uuids.at(0)});

    // KRunner's side of the same provider.
    answer = gdbus(KRunnerPath, QStringLiteral("org.kde.krunner1.Match"), {QStringLiteral("herbert")}, &ok);
    ASSERT_TRUE(ok) << answer.toStdString();
    EXPECT_TRUE(answer.contains(uuids.at(0))) << answer.toStdString();
    EXPECT_TRUE(answer.contains(QStringLiteral("Dune: Frank Herbert")));
    EXPECT_FALSE(answer.contains(uuids.at(1)));
    // Runs the third item, not the first again, so last() tells this request from the one
    // ActivateResult made.
    answer = gdbus(KRunnerPath, QStringLiteral("org.kde.krunner1.Run"), {uuids.at(2), QString()}, &ok);
    ASSERT_TRUE(ok) << answer.toStdString();
    ASSERT_TRUE(testsupport::eventually([&] { return recorder.opened.size() == 2; }));
    EXPECT_EQ(recorder.opened.last(), QStringLiteral("quindlelibrary2:") + uuids.at(2));

    // An identifier that names no item asks the application for nothing.
    answer = gdbus(KRunnerPath, QStringLiteral("org.kde.krunner1.Run"),
                   {QStringLiteral("x; rm -rf ~"), QString()}, &ok);
    ASSERT_TRUE(ok) << answer.toStdString();
    // One more full exchange with the provider comes before the count is read, which gives an Open
    // sent by the bad identifier time to arrive and be counted.
    answer = gdbus(ShellPath, QStringLiteral("org.gnome.Shell.SearchProvider2.GetInitialResultSet"),
                   {QStringLiteral("['dune']")}, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(recorder.opened.size(), 2);

    // The provider ends with its bus; it is ended here so that no test
    // leaves a process behind even if that failed.
    const QDBusReply<uint> pid = application.interface()->servicePid(ProviderName);
    // This has to be fatal: an invalid reply yields the value 0, and kill() with process 0 signals
    // the caller's whole process group, the test program included.
    ASSERT_TRUE(pid.isValid());
    ::kill(pid_t(pid.value()), SIGTERM);
}

TEST_F(DesktopIntegrationEndToEnd, TumblerThumbnailsAMetadataFile)
{
    const QString tumblerd = QStringLiteral("/usr/lib/x86_64-linux-gnu/tumbler-1/tumblerd");
    ASSERT_TRUE(QFileInfo(tumblerd).isExecutable()) << "tumblerd (package tumbler) is missing";
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("pngcheck"))) << "pngcheck is missing";
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("update-mime-database")))
        << "update-mime-database (shared-mime-info) is missing";

    // Our thumbnailer entry and file types, installed into a test prefix.
    const QString prefix = home.filePath(QStringLiteral("prefix/share"));
    QDir().mkpath(prefix + QStringLiteral("/thumbnailers"));
    QDir().mkpath(prefix + QStringLiteral("/mime/packages"));
    QByteArray entry = testsupport::readFile(QStringLiteral(QL_THUMBNAILER_ENTRY));
    // Only the command word is replaced, so any arguments after it stay. TryExec matters as much
    // as Exec, since an entry whose TryExec program cannot be found is passed over.
    entry.replace("TryExec=quindle-library-2-thumbnailer", "TryExec=" QL_THUMBNAILER_PROGRAM);
    entry.replace("Exec=quindle-library-2-thumbnailer", "Exec=" QL_THUMBNAILER_PROGRAM);
    ASSERT_TRUE(testsupport::writeFile(prefix + QStringLiteral("/thumbnailers/quindle-library-2.thumbnailer"), entry));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QL_MIME_PACKAGE), prefix + QStringLiteral("/mime/packages/quindle-library-2.xml")));
    // Compiles the copied package into the database that file type lookups read, so it runs after
    // the copy and before the daemon starts.
    const testsupport::ProcessResult mime =
        testsupport::run(QStringLiteral("update-mime-database"), {prefix + QStringLiteral("/mime")});
    ASSERT_EQ(mime.exitCode, 0) << mime.standardError.toStdString();

    QProcess daemon;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The test prefix comes first, and /usr/share stays in the list so that the system's own file
    // types and data are still found. Only the daemon gets this environment.
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), prefix + QStringLiteral(":/usr/share"));
    daemon.setProcessEnvironment(environment);
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon.start(tumblerd, {});
    ASSERT_TRUE(daemon.waitForStarted()) << daemon.errorString().toStdString();
    auto stop = qScopeGuard([&] {
        daemon.terminate();
        if (!daemon.waitForFinished(5000))
            daemon.kill();
    });
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.thumbnails.Thumbnailer1");
    ASSERT_TRUE(testsupport::eventually([&] { return bus.interface()->isServiceRegistered(service).value(); }, 20000))
        << "tumblerd did not take its name";

    ThumbnailerSignals reports;
    const QString object = QStringLiteral("/org/freedesktop/thumbnails/Thumbnailer1");
    // Both signals are connected before the request is queued; a quick answer would otherwise be
    // sent with nobody listening.
    bus.connect(service, object, service, QStringLiteral("Error"), &reports,
                SLOT(Error(uint, QStringList, int, QString)));
    bus.connect(service, object, service, QStringLiteral("Ready"), &reports, SLOT(Ready(uint, QStringList)));
    QDBusMessage queue = QDBusMessage::createMethodCall(service, object, service, QStringLiteral("Queue"));
    // The folder's name holds spaces, so the encoded form reads Quindle%20Library%202. The same
    // string is queued, hashed for the thumbnail's file name and compared with the stored text,
    // and it has to be identical in all three.
    const QString uri = QUrl::fromLocalFile(dunePath).toString(QUrl::FullyEncoded);
    // The addresses and the file types are parallel lists, one type for each address. The last
    // argument is the handle of an earlier request to drop, 0 for none, and is written 0u because
    // the method takes an unsigned number.
    queue << QStringList{uri} << QStringList{QStringLiteral("application/x-quindle2book")} << QStringLiteral("normal")
          << QStringLiteral("default") << 0u;
    const QDBusReply<uint> handle = bus.call(queue);
    ASSERT_TRUE(handle.isValid()) << handle.error().message().toStdString();

    // The thumbnail standard names a file after the MD5 of its address, in a folder for the size
    // asked for.
    const QString thumbnail = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/thumbnails/normal/")
        + QString::fromLatin1(QCryptographicHash::hash(uri.toUtf8(), QCryptographicHash::Md5).toHex())
        + QStringLiteral(".png");
    ASSERT_TRUE(testsupport::eventually([&] { return !reports.ready.isEmpty() || !reports.errors.isEmpty(); }, 60000))
        << "tumblerd answered nothing";
    ASSERT_EQ(reports.ready, QStringList{uri}) << reports.errors.join(u'\n').toStdString();
    ASSERT_TRUE(testsupport::eventually([&] { return QFileInfo::exists(thumbnail); }, 30000))
        << "no thumbnail at " << thumbnail.toStdString();
    // A file that exists may still be incomplete, so the test also waits until it loads as an
    // image.
    ASSERT_TRUE(testsupport::eventually([&] { return !QImage(thumbnail).isNull(); }, 10000));

    const testsupport::ProcessResult check = testsupport::run(QStringLiteral("pngcheck"), {thumbnail});
    EXPECT_EQ(check.exitCode, 0) << check.standardOutput.toStdString();
    const QImage image(thumbnail);
    // The cover is 300 by 450, taller than wide, so height is the side that fills the 128 pixels
    // of the "normal" size.
    EXPECT_EQ(image.height(), 128);
    EXPECT_EQ(image.text(QStringLiteral("Thumb::URI")), uri);
    // tumblerd writes the time again, with the fraction of the second.
    EXPECT_EQ(image.text(QStringLiteral("Thumb::MTime")).section(u'.', 0, 0),
              QString::number(QFileInfo(dunePath).lastModified().toSecsSinceEpoch()));
    // The cover's colour, not a generic picture.
    EXPECT_EQ(QColor(image.pixel(image.width() / 2, image.height() - 4)).name(), QStringLiteral("#336699"));
}

TEST_F(DesktopIntegrationEndToEnd, PreviewCardAsPdfAndPng)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("pdfinfo"))) << "pdfinfo (poppler-utils) is missing";
    // The two runs of the preview program differ only in the output's name, so its suffix is what
    // selects PDF or PNG.
    const QString pdf = home.filePath(QStringLiteral("card.pdf"));
    testsupport::ProcessResult run =
        testsupport::run(QStringLiteral(QL_PREVIEW_PROGRAM), {dunePath, pdf});
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    const testsupport::ProcessResult info = testsupport::run(QStringLiteral("pdfinfo"), {pdf});
    ASSERT_EQ(info.exitCode, 0) << info.standardError.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")).match(QString::fromUtf8(info.standardOutput)).hasMatch())
        << info.standardOutput.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Title:\\s+Dune\\n")).match(QString::fromUtf8(info.standardOutput)).hasMatch())
        << info.standardOutput.toStdString();
    const testsupport::ProcessResult text =
        testsupport::run(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), pdf, QStringLiteral("-")});
    ASSERT_EQ(text.exitCode, 0);
    // Line breaks become single spaces, so a phrase the card wraps over two lines is still found
    // whole.
    const QString words = QString::fromUtf8(text.standardOutput).simplified();
    EXPECT_TRUE(words.contains(QStringLiteral("Dune"))) << words.toStdString();
    EXPECT_TRUE(words.contains(QStringLiteral("Frank Herbert, Brian Herbert"))) << words.toStdString();
    EXPECT_TRUE(words.contains(QStringLiteral("A desert planet and its spice."))) << words.toStdString();

    const QString png = home.filePath(QStringLiteral("card.png"));
    run = testsupport::run(QStringLiteral(QL_PREVIEW_PROGRAM), {dunePath, png});
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    QSet<QRgb> colours;
    // Looks at every seventh pixel in both directions, and the set keeps each colour once. A card
    // of one flat colour would give a single entry, well under the limit of 20.
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 20) << "the card is blank";
    // The stored cover is drawn.
    EXPECT_TRUE(colours.contains(qRgb(0x33, 0x66, 0x99)));

    // Without a library the texts are still there.
    QFile::remove(LibraryStoreAccess::databasePath());
    // This step comes last because the cover check above needs the library that has just been
    // removed.
    run = testsupport::run(QStringLiteral(QL_PREVIEW_PROGRAM), {dunePath, pdf});
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    const testsupport::ProcessResult again =
        testsupport::run(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), pdf, QStringLiteral("-")});
    EXPECT_TRUE(QString::fromUtf8(again.standardOutput).contains(QStringLiteral("spice")));
}

TEST_F(DesktopIntegrationEndToEnd, ExtractedAttributesMatchTheirSchema)
{
    const testsupport::ProcessResult run =
        testsupport::run(QStringLiteral(QL_SEARCH_PROGRAM), {QStringLiteral("--extract"), dunePath});
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    // The required names have to be present, while the rating, the price and the signed flag are
    // judged only if they appear. The pattern for property names rejects any attribute outside the
    // two prefixes, so a misspelt prefix fails too.
    static const char* schema = R"({
      "type": "object",
      "required": ["kMDItemTitle", "kMDItemDisplayName", "kMDItemAuthors", "kMDItemKeywords",
                   "kMDItemFSCreationDate", "com_brightkettle_isbn"],
      "properties": {
        "kMDItemTitle": {"const": "Dune"},
        "kMDItemDisplayName": {"const": "Dune: Frank Herbert"},
        "kMDItemAuthors": {"type": "array", "items": {"type": "string"}, "minItems": 1},
        "kMDItemKeywords": {"type": "array", "items": {"type": "string"}, "contains": {"const": "signed"}},
        "kMDItemFSCreationDate": {"type": "string", "format": "date-time"},
        "kMDItemStarRating": {"type": "number"},
        "com_brightkettle_isbn": {"const": "9780441013593"},
        "com_brightkettle_isSigned": {"const": true},
        "com_brightkettle_price": {"type": "number"}
      },
      "propertyNames": {"pattern": "^(kMDItem[A-Za-z]+|com_brightkettle_[A-Za-z.]+)$"}
    })";
    // The schema arrives as an argument and the extracted attributes on standard input. Output
    // that is not JSON and output that breaks the schema both raise an exception, which ends
    // Python with a non-zero exit code.
    const QString script = QStringLiteral(
        "import json, sys, jsonschema\n"
        "schema = json.loads(sys.argv[1])\n"
        "jsonschema.validate(json.load(sys.stdin), schema)\n");
    const testsupport::ProcessResult judged = testsupport::run(
        testsupport::debianPython(), {QStringLiteral("-c"), script, QString::fromLatin1(schema)}, run.standardOutput);
    EXPECT_EQ(judged.exitCode, 0) << judged.standardError.toStdString() << run.standardOutput.toStdString();
}

}  // namespace

#include "DesktopIntegrationEndToEnd.moc"
