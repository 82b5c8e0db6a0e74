#pragma once

// The real application, run as a program in a home of its own on the test
// program's private session bus, and the tools that look at what it
// wrote (gdbus, the sqlite3 shell, plistutil).

#include "SourceReplay.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

namespace e2e {

inline const QString ServiceName = QStringLiteral("com.brightkettle.QuindleLibrary2");
inline const QString DocumentPath = QStringLiteral("/com/brightkettle/QuindleLibrary2/Document");
inline const QString DocumentInterface = QStringLiteral("com.brightkettle.QuindleLibrary2.Document");
inline const QString ApplicationPath = QStringLiteral("/com/brightkettle/QuindleLibrary2");
inline const QString ApplicationInterface = QStringLiteral("com.brightkettle.QuindleLibrary2.Application");
inline const QString ApplicationFolderName = QStringLiteral("Quindle Library 2");

// The object paths of a gdbus answer, in order.
inline QStringList objectPaths(const QByteArray& answer)
{
    static const QRegularExpression path(QStringLiteral("'(/com/brightkettle/[^']*)'"));
    QStringList paths;
    for (const QRegularExpressionMatch& match : path.globalMatch(QString::fromUtf8(answer)))
        paths.append(match.captured(1));
    return paths;
}

// A GVariant text string.
inline QString variantText(const QString& text)
{
    QString quoted = text;
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + quoted + u'\'';
}

// The products of the test's catalogue (tests/data/e2e/products.jsonl).
inline const QString BookISBN13 = QStringLiteral("9780306406157");
inline const QString BookTitle = QStringLiteral("Roads Less Travelled: A Field Guide");
inline const QString MovieUPC = QStringLiteral("036000291452");
inline const QString MovieTitle = QStringLiteral("The Long Way Home (Widescreen Edition)");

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
        for (const char* folder : {".local/share", ".local/state", ".config", ".cache", "runtime", "tmp"})
            QDir(root).mkpath(QString::fromLatin1(folder));
        QFile::setPermissions(root + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment_ = QProcessEnvironment::systemEnvironment();
        environment_.insert(QStringLiteral("HOME"), root);
        environment_.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/.local/share"));
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/.config"));
        environment_.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/.cache"));
        // Crash reports go here; the test program's own would be inherited
        // otherwise.
        environment_.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/.local/state"));
        environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The system's temporary folder of the application, to see what it
        // leaves there.
        environment_.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
        // As a user who has answered the first-launch choices before: a new
        // library starts empty instead of waiting behind that sheet. The
        // cases about the choices take the answer back.
        setFirstLaunchAnswered(true);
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

    // The environment the application runs in (home, XDG folders).
    const QProcessEnvironment& environment() const { return environment_; }
    // Points this process's home, XDG folders and temporary folder at the
    // road's, for the application's start-up run inside the test process.
    void enterHome() const
    {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                 "XDG_RUNTIME_DIR", "TMPDIR"})
            qputenv(name, environment_.value(QString::fromLatin1(name)).toLocal8Bit());
    }
    void setEnvironmentValue(const QString& name, const QString& value) { environment_.insert(name, value); }
    // The application's preferences file in the road's home.
    QString preferencesPath() const
    {
        return environment_.value(QStringLiteral("XDG_CONFIG_HOME"))
            + QStringLiteral("/brightkettle.com/Quindle Library 2.plist");
    }
    void setFirstLaunchAnswered(bool answered)
    {
        UserDefaults preferences(preferencesPath());
        preferences.setValue(QStringLiteral("QUFirstLaunchImportOptionsAnswered"),
                             answered ? QVariant(true) : QVariant());
        preferences.synchronize();
    }
    QString homeFolder() const { return home_.path(); }
    QString temporaryFolder() const { return environment_.value(QStringLiteral("TMPDIR")); }
    QString runtimeFolder() const { return environment_.value(QStringLiteral("XDG_RUNTIME_DIR")); }
    // Where the application's runs keep their temporary folders.
    QString runFoldersFolder() const { return runtimeFolder() + u'/' + ApplicationFolderName; }

    qint64 pid() const { return application_.processId(); }
    // Sends the application a signal and waits for it to end; false when it
    // did not end.
    bool signalAndWait(int signalNumber)
    {
        if (application_.state() != QProcess::Running || ::kill(pid_t(application_.processId()), signalNumber) != 0)
            return false;
        return application_.waitForFinished(StepTimeoutMs);
    }
    QProcess::ExitStatus exitStatus() const { return application_.exitStatus(); }
    int exitCode() const { return application_.exitCode(); }

    QString dataFolder() const
    {
        return environment_.value(QStringLiteral("XDG_DATA_HOME")) + u'/' + ApplicationFolderName;
    }
    QString databasePath() const { return dataFolder() + QStringLiteral("/Quindle Library Items.quindleLibrary2"); }
    QString scanLogPath() const { return dataFolder() + QStringLiteral("/Scanned UPCs Log.txt"); }
    QString metadataFolder() const
    {
        return environment_.value(QStringLiteral("XDG_CACHE_HOME")) + QStringLiteral("/Metadata/")
            + ApplicationFolderName;
    }

    testsupport::ProcessResult tool(const QString& program, const QStringList& arguments, int timeoutMs = StepTimeoutMs)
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
    void importCatalogue(const QString& products = testsupport::dataPath(QStringLiteral("e2e/products.jsonl")))
    {
        const QString folder = dataFolder() + QStringLiteral("/Catalogue");
        QDir().mkpath(folder);
        const testsupport::ProcessResult imported = tool(QStringLiteral(QL_CATALOGUE_SERVICE_PROGRAM),
                                                         {QStringLiteral("import"), QStringLiteral("--database"),
                                                          folder + QStringLiteral("/products.sqlite"), products});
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
        const QString folder =
            environment_.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/brightkettle.com");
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
    void captureStandardError() { captureStandardError_ = true; }
    // A command the application is started through, such as one that runs
    // it on another host of a test network; none starts it directly.
    void setLaunchPrefix(const QStringList& prefix) { launchPrefix_ = prefix; }

    // Starts the application and waits until it answers on the bus.
    void launch()
    {
        application_.setProcessEnvironment(environment_);
        application_.setProcessChannelMode(captureStandardError_ ? QProcess::ForwardedOutputChannel
                                                                 : QProcess::ForwardedChannels);
        if (captureStandardError_)
            application_.setStandardErrorFile(standardErrorPath());
        QStringList command = launchPrefix_ + QStringList{QStringLiteral(QL_APPLICATION_PROGRAM)};
        const QString program = command.takeFirst();
        application_.start(program, command);
        ASSERT_TRUE(application_.waitForStarted(30000));
        const testsupport::ProcessResult waited =
            tool(QStringLiteral("gdbus"),
                 {QStringLiteral("wait"), QStringLiteral("--session"), QStringLiteral("--timeout"),
                  QString::number(StepTimeoutMs / 1000), ServiceName});
        ASSERT_EQ(waited.exitCode, 0) << "the application never took its bus name: "
                                      << waited.standardError.toStdString();
        ASSERT_EQ(application_.state(), QProcess::Running);
    }

    testsupport::ProcessResult call(const QString& path, const QString& method, const QStringList& arguments)
    {
        return tool(QStringLiteral("gdbus"),
                    QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                ServiceName, QStringLiteral("--object-path"), path, QStringLiteral("--method"), method}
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

    // The object path of the one item titled `title`; empty when no item
    // or more than one has that title.
    QString itemPathTitled(const QString& title)
    {
        QString escaped = title;
        escaped.replace(u'\'', QStringLiteral("''"));
        const QStringList found = query(QStringLiteral("SELECT t.Z_PK FROM AbstractManagedObject AS t "
                                                       "JOIN Z_PRIMARYKEY AS k ON k.Z_ENT = t.Z_ENT "
                                                       "WHERE k.Z_NAME = 'Medium' AND t.title = '%1'")
                                            .arg(escaped));
        return found.size() == 1 ? QStringLiteral("%1/Medium/p%2").arg(DocumentPath, found.first()) : QString();
    }

    // A user shelf named `name` holding the items at `itemPaths`, made
    // over the bus as a script makes it.
    void makeShelf(const QString& name, const QStringList& itemPaths)
    {
        const testsupport::ProcessResult made =
            call(DocumentPath, DocumentInterface + QStringLiteral(".Make"),
                 {QStringLiteral("user shelf"), QStringLiteral("/"), QStringLiteral("/"),
                  QStringLiteral("{'name': <%1>}").arg(variantText(name))});
        ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        const QStringList shelf = objectPaths(made.standardOutput);
        ASSERT_EQ(shelf.size(), 1);
        QStringList members;
        for (const QString& item : itemPaths)
            members.append(u'\'' + item + u'\'');
        const testsupport::ProcessResult added = call(DocumentPath, DocumentInterface + QStringLiteral(".Add"),
                                                      {u'[' + members.join(u',') + u']', shelf.first()});
        ASSERT_EQ(added.exitCode, 0) << added.standardError.toStdString();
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

    // Waits until the library holds `count` items; false when it never did.
    bool waitForItemCount(int count)
    {
        QDeadlineTimer deadline(StepTimeoutMs);
        while (itemCount() != count) {
            if (deadline.hasExpired() || !isRunning())
                return false;
            QThread::msleep(250);
        }
        return true;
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
            tool(QStringLiteral("plistutil"),
                 {QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("xml"), QStringLiteral("-o"),
                  QStringLiteral("-")},
                 60000);
        return converted.exitCode == 0 ? QString::fromUtf8(converted.standardOutput) : QString();
    }

    bool isRunning() const { return application_.state() == QProcess::Running; }

private:
    bool captureStandardError_ = false;
    QStringList launchPrefix_;
    QTemporaryDir home_;
    QProcessEnvironment environment_;
    QProcess application_;
};

}  // namespace e2e
