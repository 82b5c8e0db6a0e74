#include "SourceReplay.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

namespace {

const QString ServiceName = QStringLiteral("com.brightkettle.QuindleLibrary2");
const QString DocumentPath = QStringLiteral("/com/brightkettle/QuindleLibrary2/Document");
const QString DocumentInterface = QStringLiteral("com.brightkettle.QuindleLibrary2.Document");
const QString ApplicationPath = QStringLiteral("/com/brightkettle/QuindleLibrary2");
const QString ApplicationInterface = QStringLiteral("com.brightkettle.QuindleLibrary2.Application");
const QString ApplicationFolderName = QStringLiteral("Quindle Library 2");

// The products of the test's catalogue (tests/data/e2e/products.jsonl).
const QString BookISBN13 = QStringLiteral("9780306406157");
const QString BookTitle = QStringLiteral("Roads Less Travelled: A Field Guide");
const QString MovieUPC = QStringLiteral("036000291452");
const QString MovieTitle = QStringLiteral("The Long Way Home (Widescreen Edition)");

// How long the application may take for one step under the sanitizers on
// a busy machine; the tests never measure it.
constexpr int StepTimeoutMs = 180000;

// A home of its own for the application, the application running in it,
// and the tools that look at what it wrote. The application, gdbus and the
// test share the test program's private session bus.
class MainRoad {
public:
    MainRoad()
    {
        const QString root = home_.path();
        for (const char* folder : {".local/share", ".config", ".cache", "runtime"})
            QDir(root).mkpath(QString::fromLatin1(folder));
        QFile::setPermissions(root + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("HOME"), root);
        environment_.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/.local/share"));
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/.config"));
        environment_.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/.cache"));
        environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    ~MainRoad()
    {
        if (application_.state() != QProcess::NotRunning) {
            application_.terminate();
            if (!application_.waitForFinished(30000)) {
                application_.kill();
                application_.waitForFinished(10000);
            }
        }
    }

    QString dataFolder() const { return environment_.value(QStringLiteral("XDG_DATA_HOME")) + u'/' + ApplicationFolderName; }
    QString databasePath() const { return dataFolder() + QStringLiteral("/Quindle Library Items.quindleLibrary2"); }
    QString scanLogPath() const { return dataFolder() + QStringLiteral("/Scanned UPCs Log.txt"); }
    QString metadataFolder() const
    {
        return environment_.value(QStringLiteral("XDG_CACHE_HOME")) + QStringLiteral("/Metadata/") + ApplicationFolderName;
    }

    testsupport::ProcessResult tool(const QString& program, const QStringList& arguments,
                                    int timeoutMs = StepTimeoutMs)
    {
        QProcess process;
        process.setProcessEnvironment(environment_);
        process.start(program, arguments);
        testsupport::ProcessResult result;
        if (!process.waitForStarted(30000) || !process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(5000);
            result.crashedOrFailedToStart = true;
        }
        result.exitCode = process.exitCode();
        result.standardOutput = process.readAllStandardOutput();
        result.standardError = process.readAllStandardError();
        return result;
    }

    // The test's catalogue, where the embedded service looks for one.
    void importCatalogue()
    {
        const QString folder = dataFolder() + QStringLiteral("/Catalogue");
        QDir().mkpath(folder);
        const testsupport::ProcessResult imported =
            tool(QStringLiteral(QL_CATALOGUE_SERVICE_PROGRAM),
                 {QStringLiteral("import"), QStringLiteral("--database"), folder + QStringLiteral("/products.sqlite"),
                  testsupport::dataPath(QStringLiteral("e2e/products.jsonl"))});
        ASSERT_EQ(imported.exitCode, 0) << imported.standardError.toStdString();
    }

    // The open catalogues the application's catalogue asks, every one at
    // the replay server, in the user defaults it starts with.
    void askSourcesAt(const testsupport::SourceReplay& replay)
    {
        QString entries;
        for (const char* source : {"openlibrary", "openlibrarycovers", "googlebooks", "musicbrainz", "coverartarchive",
                                   "upcitemdb", "openproductsfacts", "ecb"}) {
            entries += QStringLiteral("<key>QUCatalogueSourceURL_%1</key><string>%2</string>\n")
                           .arg(QString::fromLatin1(source), replay.baseFor(QString::fromLatin1(source)).toString());
        }
        const QString folder = environment_.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/brightkettle.com");
        QDir().mkpath(folder);
        ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/Quindle Library 2.plist"),
                                           (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                           "<plist version=\"1.0\"><dict>\n")
                                            + entries + QStringLiteral("</dict></plist>\n"))
                                               .toUtf8()));
    }

    // What the application writes on standard error goes to this file.
    QString standardErrorPath() const { return home_.filePath(QStringLiteral("stderr.txt")); }
    QString standardError() const { return QString::fromUtf8(testsupport::readFile(standardErrorPath())); }

    // Starts the application and waits until it answers on the bus.
    void launch()
    {
        application_.setProcessEnvironment(environment_);
        application_.setProcessChannelMode(captureStandardError_ ? QProcess::ForwardedOutputChannel
                                                                   : QProcess::ForwardedChannels);
        if (captureStandardError_)
            application_.setStandardErrorFile(standardErrorPath());
        application_.start(QStringLiteral(QL_APPLICATION_PROGRAM), {});
        ASSERT_TRUE(application_.waitForStarted(30000));
        const testsupport::ProcessResult waited =
            tool(QStringLiteral("gdbus"), {QStringLiteral("wait"), QStringLiteral("--session"), QStringLiteral("--timeout"),
                                           QString::number(StepTimeoutMs / 1000), ServiceName});
        ASSERT_EQ(waited.exitCode, 0) << "the application never took its bus name: "
                                      << waited.standardError.toStdString();
        ASSERT_EQ(application_.state(), QProcess::Running);
    }

    testsupport::ProcessResult call(const QString& path, const QString& method, const QStringList& arguments)
    {
        return tool(QStringLiteral("gdbus"), QStringList{QStringLiteral("call"), QStringLiteral("--session"),
                                                         QStringLiteral("--dest"), ServiceName,
                                                         QStringLiteral("--object-path"), path,
                                                         QStringLiteral("--method"), method}
                                                 + arguments);
    }

    // One column of the sqlite3 shell's answer, a line per row.
    QStringList query(const QString& sql)
    {
        const testsupport::ProcessResult result =
            tool(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), databasePath(), sql}, 60000);
        if (result.exitCode != 0)
            return {};
        return QString::fromUtf8(result.standardOutput).split(u'\n', Qt::SkipEmptyParts);
    }

    // The UUIDs of the items titled `title`.
    QStringList itemsTitled(const QString& title)
    {
        QString escaped = title;
        escaped.replace(u'\'', QStringLiteral("''"));
        return query(QStringLiteral("SELECT t.uuidString FROM AbstractManagedObject AS t "
                                    "JOIN Z_PRIMARYKEY AS k ON k.Z_ENT = t.Z_ENT "
                                    "WHERE k.Z_NAME = 'Medium' AND t.title = '%1'")
                         .arg(escaped));
    }
    int itemCount()
    {
        const QStringList rows = query(QStringLiteral("SELECT count(*) FROM AbstractManagedObject AS t "
                                                      "JOIN Z_PRIMARYKEY AS k ON k.Z_ENT = t.Z_ENT "
                                                      "WHERE k.Z_NAME = 'Medium'"));
        return rows.isEmpty() ? -1 : rows.first().toInt();
    }

    // The lookup jobs stored in the library; -1 when it cannot be read.
    int jobCount()
    {
        const QStringList rows = query(QStringLiteral("SELECT count(*) FROM AbstractManagedObject AS t "
                                                      "JOIN Z_PRIMARYKEY AS k ON k.Z_ENT = t.Z_ENT "
                                                      "WHERE k.Z_NAME = 'MediaDataFetcher'"));
        return rows.isEmpty() ? -1 : rows.first().toInt();
    }
    // Waits until `count` jobs are stored and answers the last count seen.
    int waitForJobCount(int count)
    {
        QDeadlineTimer deadline(StepTimeoutMs);
        int seen = jobCount();
        while (seen != count && !deadline.hasExpired() && application_.state() == QProcess::Running) {
            QThread::msleep(250);
            seen = jobCount();
        }
        return seen;
    }

    // Waits for the first item titled `title` and answers its UUID.
    QString waitForItemTitled(const QString& title)
    {
        QDeadlineTimer deadline(StepTimeoutMs);
        while (!deadline.hasExpired() && application_.state() == QProcess::Running) {
            const QStringList found = itemsTitled(title);
            if (!found.isEmpty())
                return found.first();
            QThread::msleep(500);
        }
        return {};
    }

    // The metadata file of the item, as XML, once it is there.
    QString waitForMetadataFile(const QString& uuid, const QString& extension)
    {
        const QString path = metadataFolder() + u'/' + uuid + u'.' + extension;
        QDeadlineTimer deadline(StepTimeoutMs);
        while (!deadline.hasExpired() && !QFile::exists(path))
            QThread::msleep(250);
        const testsupport::ProcessResult converted =
            tool(QStringLiteral("plistutil"), {QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("xml"),
                                               QStringLiteral("-o"), QStringLiteral("-")},
                 60000);
        return converted.exitCode == 0 ? QString::fromUtf8(converted.standardOutput) : QString();
    }

    bool isRunning() const { return application_.state() == QProcess::Running; }
    void captureStandardError() { captureStandardError_ = true; }

private:
    bool captureStandardError_ = false;
    QTemporaryDir home_;
    QProcessEnvironment environment_;
    QProcess application_;
};

class MainRoadTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* program : {"gdbus", "sqlite3", "plistutil"})
            if (!testsupport::haveProgram(QString::fromLatin1(program)))
                GTEST_SKIP() << "needs " << program << " (packages libglib2.0-bin, sqlite3, libplist-utils)";
    }
};

TEST_F(MainRoadTest, LookUpOverTheBusAddsTheProductAsASavedItem)
{
    MainRoad road;
    ASSERT_NO_FATAL_FAILURE(road.importCatalogue());
    ASSERT_NO_FATAL_FAILURE(road.launch());

    const testsupport::ProcessResult lookUp =
        road.call(DocumentPath, DocumentInterface + QStringLiteral(".LookUp"), {BookISBN13});
    ASSERT_EQ(lookUp.exitCode, 0) << lookUp.standardError.toStdString();

    const QString uuid = road.waitForItemTitled(BookTitle);
    ASSERT_FALSE(uuid.isEmpty()) << "no item titled " << BookTitle.toStdString() << " in " << road.databasePath().toStdString();
    const QString metadata = road.waitForMetadataFile(uuid, QStringLiteral("quindle2book"));
    EXPECT_TRUE(metadata.contains(QStringLiteral("<string>%1</string>").arg(BookTitle.toHtmlEscaped()))) << metadata.toStdString();
    EXPECT_EQ(road.itemCount(), 1);
    EXPECT_TRUE(road.isRunning());
}

TEST_F(MainRoadTest, ScannedStringIsLoggedAndAddsTheProductAsASavedItem)
{
    MainRoad road;
    ASSERT_NO_FATAL_FAILURE(road.importCatalogue());
    ASSERT_NO_FATAL_FAILURE(road.launch());

    const testsupport::ProcessResult scanned =
        road.call(ApplicationPath, ApplicationInterface + QStringLiteral(".ProcessBarcode"), {MovieUPC});
    ASSERT_EQ(scanned.exitCode, 0) << scanned.standardError.toStdString();

    const QString uuid = road.waitForItemTitled(MovieTitle);
    ASSERT_FALSE(uuid.isEmpty()) << "no item titled " << MovieTitle.toStdString();
    const QString metadata = road.waitForMetadataFile(uuid, QStringLiteral("quindle2movie"));
    EXPECT_TRUE(metadata.contains(QStringLiteral("<string>%1</string>").arg(MovieTitle.toHtmlEscaped())))
        << metadata.toStdString();
    EXPECT_EQ(testsupport::readFile(road.scanLogPath()), (MovieUPC + u'\n').toUtf8());
}

TEST_F(MainRoadTest, LibraryURLOfAnExistingItemLooksNothingUp)
{
    MainRoad road;
    ASSERT_NO_FATAL_FAILURE(road.importCatalogue());
    ASSERT_NO_FATAL_FAILURE(road.launch());
    ASSERT_EQ(road.call(DocumentPath, DocumentInterface + QStringLiteral(".LookUp"), {BookISBN13}).exitCode, 0);
    ASSERT_FALSE(road.waitForItemTitled(BookTitle).isEmpty());

    // The lookup's job is gone from the library once the item is in.
    ASSERT_EQ(road.waitForJobCount(0), 0) << "the lookup's job stayed in the library";

    // A second launch with the item's URL hands it to the running copy and
    // ends; the running copy shows the item it has.
    const testsupport::ProcessResult second =
        road.tool(QStringLiteral(QL_APPLICATION_PROGRAM), {QStringLiteral("quindlelibrary2:") + BookISBN13});
    EXPECT_EQ(second.exitCode, 0) << second.standardError.toStdString();
    EXPECT_FALSE(second.crashedOrFailedToStart);

    // The running copy handles what it is handed in order, so once a later
    // call is answered the URL has been opened.
    ASSERT_EQ(road.call(DocumentPath, DocumentInterface + QStringLiteral(".Save"), {}).exitCode, 0);
    EXPECT_EQ(road.jobCount(), 0) << "a lookup job was stored";
    EXPECT_EQ(road.itemCount(), 1);
    EXPECT_TRUE(road.isRunning());
}

// The README's first example: with nothing imported and no source asked,
// the bundled samples answer the number on the back of a real book.
TEST_F(MainRoadTest, TheBundledSamplesAnswerARealBookOffline)
{
    MainRoad road;
    ASSERT_NO_FATAL_FAILURE(road.launch());
    const testsupport::ProcessResult lookUp =
        road.call(DocumentPath, DocumentInterface + QStringLiteral(".LookUp"), {QStringLiteral("9780141439518")});
    ASSERT_EQ(lookUp.exitCode, 0) << lookUp.standardError.toStdString();
    EXPECT_FALSE(road.waitForItemTitled(QStringLiteral("Pride and Prejudice")).isEmpty());
    EXPECT_EQ(road.itemCount(), 1);
}

// Real numbers of a book, a CD and a film, found through the open
// catalogues (replayed on loopback) by the running application's catalogue,
// become items with their titles; a number nobody knows keeps its job and
// says why on standard error.
TEST_F(MainRoadTest, LookUpFindsProductsAtTheOpenCatalogues)
{
    testsupport::SourceReplay replay;
    ASSERT_TRUE(replay.isListening()) << replay.problem().toStdString();
    MainRoad road;
    ASSERT_NO_FATAL_FAILURE(road.askSourcesAt(replay));
    road.captureStandardError();
    ASSERT_NO_FATAL_FAILURE(road.launch());

    const struct {
        const char* number;
        const char* title;
    } found[] = {
        {"9780140328721", "Fantastic Mr. Fox"},
        {"0886987654326", "Field Recordings"},
        {"0012345678905", "The Long Way Home (Widescreen Edition)"},
    };
    for (const auto& product : found) {
        const testsupport::ProcessResult lookUp =
            road.call(DocumentPath, DocumentInterface + QStringLiteral(".LookUp"), {QString::fromLatin1(product.number)});
        ASSERT_EQ(lookUp.exitCode, 0) << lookUp.standardError.toStdString();
    }
    const QString unknown = QStringLiteral("4000000000006");
    ASSERT_EQ(road.call(DocumentPath, DocumentInterface + QStringLiteral(".LookUp"), {unknown}).exitCode, 0);
    for (const auto& product : found) {
        EXPECT_FALSE(road.waitForItemTitled(QString::fromUtf8(product.title)).isEmpty())
            << "no item titled " << product.title << "; the application said:\n" << road.standardError().toStdString();
    }
    EXPECT_EQ(road.itemCount(), 3);
    // The unknown number's job stays, with its reason.
    ASSERT_EQ(road.waitForJobCount(1), 1);
    QDeadlineTimer deadline(StepTimeoutMs);
    while (!road.standardError().contains(QLatin1String("No results found.")) && !deadline.hasExpired())
        QThread::msleep(250);
    const QString said = road.standardError();
    const qsizetype line = said.indexOf(QLatin1String("lookup failed: "));
    ASSERT_GE(line, 0) << said.toStdString();
    const QString failure = said.mid(line, said.indexOf(u'\n', line) - line);
    EXPECT_TRUE(failure.contains(unknown)) << failure.toStdString();
    EXPECT_TRUE(failure.endsWith(QLatin1String(": No results found."))) << failure.toStdString();
    // Nothing but the replay server was asked.
    EXPECT_GT(replay.requestCount(QStringLiteral("/openlibrary/")), 0);
    EXPECT_GT(replay.requestCount(QStringLiteral("/musicbrainz/")), 0);
    EXPECT_GT(replay.requestCount(QStringLiteral("/upcitemdb/")), 0);
    EXPECT_TRUE(road.isRunning());
}

}  // namespace
