#include "LoopbackWebDavServer.h"

#include "TestSupport.h"

#include <QRegularExpression>

namespace testsupport {

LoopbackWebDavServer::LoopbackWebDavServer(const Options& options)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No user configuration: only what the command line says.
    environment.insert(QStringLiteral("RCLONE_CONFIG"), QStringLiteral("/nonexistent/rclone.conf"));
    process_.setProcessEnvironment(environment);
    // One merged stream means the address is found whichever output it is printed on, and a
    // failure text holds both.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    if (options.standInStatus != 0) {
        process_.start(debianPython(), {sourcePath(QStringLiteral("tests/kit/webdav_stand_in.py")),
                                        QString::number(options.standInStatus)});
    } else {
        // Port 0 lets the system choose a free port, so servers running side by side do not
        // collide.
        process_.start(QStringLiteral("rclone"),
                       {QStringLiteral("serve"), QStringLiteral("webdav"), QStringLiteral("--addr"),
                        QStringLiteral("127.0.0.1:0"), QStringLiteral("--user"), account(), QStringLiteral("--pass"),
                        password(), options.root});
    }
    if (!process_.waitForStarted(10000)) {
        problem_ = QStringLiteral("could not run the WebDAV server (package rclone): ") + process_.errorString();
        return;
    }
    // Both say where they listen: "... started on http://127.0.0.1:PORT/".
    static const QRegularExpression address(QStringLiteral("http://127\\.0\\.0\\.1:(\\d+)/"));
    QByteArray said;
    eventually(
        [&] {
            // readAll() empties the buffer, so the pieces are gathered: an address may arrive in
            // two reads. The slash ending the pattern keeps a half-read port from matching, such
            // as 43 out of 43127.
            said += process_.readAll();
            return address.match(QString::fromUtf8(said)).hasMatch() || process_.state() == QProcess::NotRunning;
        },
        15000);
    // Without a match the captured text is empty and the port becomes 0, so an early exit and a
    // timeout share the branch below.
    port_ = address.match(QString::fromUtf8(said)).captured(1).toInt();
    if (port_ <= 0) {
        process_.kill();
        process_.waitForFinished(3000);
        problem_ = QStringLiteral("the WebDAV server did not start: ") + QString::fromUtf8(said).trimmed();
    }
}

LoopbackWebDavServer::~LoopbackWebDavServer()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

}  // namespace testsupport
