/*
 * Runs a Python script as a child process that plays the HTTP server, and reads back the requests
 * it logged. The constructor blocks until the script prints its port; a failed start is reported
 * through problem_ instead of an exception, so callers check before use. Script and class share a
 * log file in dir_, which requests() parses afresh on each call.
 */
#include "FetchTestServer.h"

#include "QUAmazonMediaServerFetchOperation.h"
#include "TestSupport.h"

#include <QFile>
#include <QJsonDocument>

FetchTestServer::FetchTestServer(const QString& scriptDataPath, const QStringList& arguments,
                                 const QMap<QString, QString>& environment)
{
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.begin(); it != environment.end(); ++it)
        variables.insert(it.key(), it.value());
    process_.setProcessEnvironment(variables);
    // The script receives the caller's arguments first and the log path last.
    QStringList argv{testsupport::dataPath(scriptDataPath)};
    argv << arguments << dir_.filePath(QStringLiteral("requests.jsonl"));
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(testsupport::debianPython(), argv);
    if (!process_.waitForStarted(10000)) {
        problem_ = process_.errorString();
        return;
    }
    // Output may arrive in pieces, so it is collected up to a line break. The ten seconds apply to
    // each wait, not to the total.
    QByteArray line;
    while (!line.contains('\n') && process_.waitForReadyRead(10000))
        line += process_.readAllStandardOutput();
    // "PORT 8081" gives 8081; text that is not a number gives 0 and counts as a failure below.
    if (line.startsWith("PORT "))
        port_ = line.mid(5).trimmed().toInt();
    if (port_ <= 0)
        problem_ = QString::fromUtf8(line + process_.readAllStandardError());
}

FetchTestServer::~FetchTestServer()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        // Waiting lets the child end before its QProcess is destroyed.
        process_.waitForFinished(5000);
    }
}

std::unique_ptr<FetchTestServer> FetchTestServer::catalogue(const QJsonArray& steps)
{
    return std::make_unique<FetchTestServer>(
        QStringLiteral("catalogue/catalogue_fault_server.py"),
        QStringList{QString::fromUtf8(QJsonDocument(steps).toJson(QJsonDocument::Compact))},
        QMap<QString, QString>{{QStringLiteral("CATALOGUE_SECRET_KEY"), QUAmazonWebServicesSecretAccessKey}});
}

QString FetchTestServer::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port_);
}

QList<FetchTestServer::Request> FetchTestServer::requests() const
{
    QList<Request> requests;
    QFile log(dir_.filePath(QStringLiteral("requests.jsonl")));
    if (!log.open(QIODevice::ReadOnly))
        return requests;
    for (const QByteArray& line : log.readAll().split('\n')) {
        // Splitting after the final line break leaves an empty last piece.
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        requests.append(Request{object.value(QStringLiteral("path")).toString(),
                                object.value(QStringLiteral("query")).toObject().toVariantMap(), object});
    }
    return requests;
}

void FetchTestServer::openGate()
{
    testsupport::writeFile(dir_.filePath(QStringLiteral("requests.jsonl.open")), "open");
}
