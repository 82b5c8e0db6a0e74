#pragma once

// The maker's side of a software update, on this machine only: a signing
// key made by openssl, archives zipped by zip and signed with it, and
// python3's http.server serving them on 127.0.0.1.

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

namespace testsupport {

class UpdateDownloadServer {
public:
    // Serves `folder` (made when missing); keys and staging go into `work`.
    UpdateDownloadServer(const QString& folder, const QString& work) : served_(folder), work_(work)
    {
        QDir().mkpath(served_);
        privateKey_ = work_ + QStringLiteral("/maker.pem");
        mustRun(QStringLiteral("openssl"), {"genpkey", "-algorithm", "ed25519", "-out", privateKey_});
        mustRun(QStringLiteral("openssl"), {"pkey", "-in", privateKey_, "-pubout", "-out", work_ + "/maker.pub"});
        publicPem_ = readFile(work_ + QStringLiteral("/maker.pub"));
    }
    ~UpdateDownloadServer()
    {
        server_.kill();
        server_.waitForFinished();
    }

    QString folder() const { return served_; }
    QByteArray publicKey() const { return publicPem_; }
    // The listing's address, once start() has succeeded.
    QUrl listing() const { return listing_; }

    // An archive with `program` as the file "quindle-library-2" at its top
    // (or a link of that name to it), signed beside it as NAME.sig.
    void makeArchive(const QString& name, const QByteArray& program, bool asLink = false)
    {
        const QString stage = work_ + QStringLiteral("/stage-") + name;
        QDir(stage).removeRecursively();
        QDir().mkpath(stage);
        if (asLink) {
            writeFile(stage + QStringLiteral("/real"), program);
            QFile::link(QStringLiteral("real"), stage + QStringLiteral("/quindle-library-2"));
        } else {
            writeFile(stage + QStringLiteral("/quindle-library-2"), program);
        }
        const QString archive = served_ + QLatin1Char('/') + name;
        QFile::remove(archive);
        mustRun(QStringLiteral("zip"), {"-qry", archive, "."}, stage);
        sign(archive, archive + QStringLiteral(".sig"));
    }
    void sign(const QString& file, const QString& signature) const
    {
        mustRun(QStringLiteral("openssl"),
                {"pkeyutl", "-sign", "-inkey", privateKey_, "-rawin", "-in", file, "-out", signature});
    }

    void start()
    {
        server_.setProgram(debianPython());
        server_.setArguments({QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                              QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"),
                              served_, QStringLiteral("0")});
        server_.start();
        ASSERT_TRUE(server_.waitForStarted());
        QByteArray banner;
        const QRegularExpression portPattern(QStringLiteral("port (\\d+)"));
        QRegularExpressionMatch match;
        while (!(match = portPattern.match(QString::fromUtf8(banner))).hasMatch()) {
            ASSERT_TRUE(server_.waitForReadyRead(20000)) << "the listing server did not start";
            banner += server_.readAllStandardOutput();
        }
        listing_ = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(match.captured(1)));
    }

    // Runs a tool that must succeed.
    static void mustRun(const QString& program, const QStringList& arguments, const QString& workingFolder = {})
    {
        QProcess process;
        if (!workingFolder.isEmpty())
            process.setWorkingDirectory(workingFolder);
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForFinished(60000));
        ASSERT_EQ(process.exitCode(), 0) << program.toStdString() << ": "
                                         << process.readAllStandardError().toStdString();
    }

private:
    QString served_;
    QString work_;
    QString privateKey_;
    QByteArray publicPem_;
    QProcess server_;
    QUrl listing_;
};

}  // namespace testsupport
