#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

// A server certificate for 127.0.0.1 signed by a test authority, both made
// by the openssl program in a temporary folder; each object makes a new
// key, so two of them stand for a server whose certificate changed.
class TestCertificates {
public:
    TestCertificates();
    bool isValid() const { return problem_.isEmpty(); }
    QString problem() const { return problem_; }
    QString authorityFile() const { return folder_.filePath(QStringLiteral("ca.pem")); }
    QString certificateFile() const { return folder_.filePath(QStringLiteral("server.pem")); }
    QString keyFile() const { return folder_.filePath(QStringLiteral("server.key")); }

private:
    QTemporaryDir folder_;
    QString problem_;
};

// An FTP server we did not write (pyftpdlib, tests/kit/loopback_ftp_server.py)
// on 127.0.0.1 and a free port, serving `root` to one account, stopped
// with the object. Faults are injected as the script describes
// ("STOR:552", "LIST:silent", "PASS:530"). Plain FTP only: its TLS data
// connections fall out of step with libcurl's now and then, so FTPS is
// judged by vsftpd (LoopbackVsftpd).
class LoopbackFtpServer {
public:
    struct Options {
        QString root;
        QStringList faults;
    };
    explicit LoopbackFtpServer(const Options& options);
    ~LoopbackFtpServer();
    LoopbackFtpServer(const LoopbackFtpServer&) = delete;
    LoopbackFtpServer& operator=(const LoopbackFtpServer&) = delete;

    bool isRunning() const { return problem_.isEmpty(); }
    QString problem() const { return problem_; }
    int port() const { return port_; }
    static QString account() { return QStringLiteral("publisher"); }
    static QString password() { return QStringLiteral("secret"); }

    // What the server logged: one line per connection ("connect"), per
    // file received ("received /abs/path") and per command.
    QStringList log() const;
    int connectionCount() const { return int(log().count(QStringLiteral("connect"))); }
    // The files received, relative to the root.
    QStringList receivedFiles() const;
    // Forgets what was logged so far.
    void clearLog();

private:
    QString root_;
    QTemporaryDir folder_;
    QProcess process_;
    QString problem_;
    int port_ = 0;
};

// vsftpd, another FTP server we did not write, on 127.0.0.1 and a free
// port, requiring TLS, explicit (AUTH TLS on the FTP port) or implicit (TLS
// from the first byte). It lists with LIST only, in its own format. The
// account is vsftpd's anonymous one, writing into `siteFolder()` below its
// root (vsftpd refuses a root the account may write to).
class LoopbackVsftpd {
public:
    struct Options {
        const TestCertificates* certificates = nullptr;
        bool implicitTls = false;
    };
    explicit LoopbackVsftpd(const Options& options);
    ~LoopbackVsftpd();
    LoopbackVsftpd(const LoopbackVsftpd&) = delete;
    LoopbackVsftpd& operator=(const LoopbackVsftpd&) = delete;

    bool isRunning() const { return problem_.isEmpty(); }
    QString problem() const { return problem_; }
    int port() const { return port_; }
    static QString account() { return QStringLiteral("anonymous"); }
    // The folder a publish goes into, as the server names it and on disk.
    static QString siteFolderOnServer() { return QStringLiteral("site"); }
    QString siteFolder() const;

private:
    QTemporaryDir folder_;
    QProcess process_;
    QString problem_;
    int port_ = 0;
};

// A TCP port of 127.0.0.1 that nothing listens on right now.
int freeLoopbackPort();

}  // namespace testsupport
