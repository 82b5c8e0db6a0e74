#include "LoopbackFtpServer.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

TestCertificates::TestCertificates()
{
    if (!folder_.isValid()) {
        problem_ = QStringLiteral("no temporary folder for the certificates");
        return;
    }
    const QString dir = folder_.path();
    // Runs one openssl command. A failure is recorded in problem_ and returned as false, which
    // stops the && chain below, so the first failing step is the one reported.
    auto openssl = [&](const QStringList& arguments) {
        const ProcessResult result = run(QStringLiteral("openssl"), arguments, {}, 30000);
        if (result.crashedOrFailedToStart || result.exitCode != 0) {
            problem_ = QStringLiteral("openssl %1 failed: %2")
                           .arg(arguments.first(), QString::fromLocal8Bit(result.standardError).trimmed());
            return false;
        }
        return true;
    };
    // With "ec:" and a parameter file, each req command generates a new key on that curve;
    // authority and server share the parameters, not the key.
    const QString ecKey = QStringLiteral("ec:") + dir + QStringLiteral("/params.pem");
    // The names a client checks the certificate against. They are passed when the request is
    // signed, since the request itself does not carry them.
    writeFile(dir + QStringLiteral("/server.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // Each step needs files of the earlier ones: the parameters, then the authority's key and
    // certificate, then the server's key and request, and last the signing. The -nodes option
    // leaves the keys without a passphrase, so nothing prompts for one.
    openssl({QStringLiteral("ecparam"), QStringLiteral("-name"), QStringLiteral("prime256v1"), QStringLiteral("-out"),
             dir + QStringLiteral("/params.pem")})
        && openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), ecKey,
                    QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                    QStringLiteral("/CN=Loopback Test Authority"), QStringLiteral("-keyout"),
                    dir + QStringLiteral("/ca.key"), QStringLiteral("-out"), authorityFile()})
        && openssl({QStringLiteral("req"), QStringLiteral("-newkey"), ecKey, QStringLiteral("-nodes"),
                    QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"), keyFile(),
                    QStringLiteral("-out"), dir + QStringLiteral("/server.csr")})
        && openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    dir + QStringLiteral("/server.csr"), QStringLiteral("-CA"), authorityFile(), QStringLiteral("-CAkey"),
                    dir + QStringLiteral("/ca.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-extfile"), dir + QStringLiteral("/server.ext"),
                    QStringLiteral("-out"), certificateFile()});
}

// The root is made absolute because receivedFiles() compares it with the absolute paths in the
// log.
LoopbackFtpServer::LoopbackFtpServer(const Options& options) : root_(QDir(options.root).absolutePath())
{
    if (!folder_.isValid()) {
        problem_ = QStringLiteral("no temporary folder for the server's log");
        return;
    }
    QStringList arguments{sourcePath(QStringLiteral("tests/kit/loopback_ftp_server.py")),
                          QStringLiteral("--root"),
                          root_,
                          QStringLiteral("--user"),
                          account(),
                          QStringLiteral("--password"),
                          password(),
                          QStringLiteral("--log"),
                          folder_.filePath(QStringLiteral("server.log"))};
    for (const QString& fault : options.faults)
        arguments << QStringLiteral("--fault") << fault;
    // Standard output has to carry the port line alone; standard error is kept apart for the
    // failure text.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(debianPython(), arguments);
    if (!process_.waitForStarted(10000)) {
        problem_ = QStringLiteral("could not run %1: %2").arg(debianPython(), process_.errorString());
        return;
    }
    // The port comes first on standard output, once the server listens.
    const bool spoke = eventually([this] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; },
                                  15000);
    // An early exit, a timeout and a line that is no number all end as 0 here, and so in the
    // failure branch below.
    port_ = spoke ? process_.readLine().trimmed().toInt() : 0;
    if (port_ <= 0) {
        // The process is ended first, so that no child stays behind and its error output is
        // complete when read.
        process_.kill();
        process_.waitForFinished(3000);
        problem_ = QStringLiteral("pyftpdlib (package python3-pyftpdlib) did not start: ")
            + QString::fromLocal8Bit(process_.readAllStandardError()).trimmed();
    }
}

LoopbackFtpServer::~LoopbackFtpServer()
{
    // Waiting here lets the process end before folder_, which holds its log, is deleted.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QStringList LoopbackFtpServer::log() const
{
    // The file is read anew at each call, so the lines are those written up to now.
    return QString::fromUtf8(readFile(folder_.filePath(QStringLiteral("server.log")))).split(QLatin1Char('\n'),
                                                                                             Qt::SkipEmptyParts);
}

QStringList LoopbackFtpServer::receivedFiles() const
{
    QStringList files;
    // With the root /tmp/a, the line "received /tmp/a/site/index.html" gives "site/index.html".
    // The closing slash keeps a sibling such as /tmp/ab from matching.
    const QString prefix = QStringLiteral("received ") + root_ + QLatin1Char('/');
    for (const QString& line : log()) {
        if (line.startsWith(prefix))
            files << line.mid(prefix.size());
    }
    return files;
}

void LoopbackFtpServer::clearLog()
{
    QFile::resize(folder_.filePath(QStringLiteral("server.log")), 0);
}

// Binds to port 0, which makes the kernel pick a free port, and reads the choice back with
// getsockname. The socket is closed before returning, so the port is not reserved for the caller.
// The result is 0 when a step fails.
int freeLoopbackPort()
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (socket >= 0 && ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (socket >= 0)
        ::close(socket);
    return port;
}

namespace {

// Tells whether something listens on the port by connecting and hanging up at once.
bool accepts(int port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = socket >= 0 && ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (socket >= 0)
        ::close(socket);
    return connected;
}

}  // namespace

LoopbackVsftpd::LoopbackVsftpd(const Options& options)
{
    // /usr/sbin is often not in an ordinary user's PATH, hence the second look.
    if (!haveProgram(QStringLiteral("vsftpd")) && !QFile::exists(QStringLiteral("/usr/sbin/vsftpd"))) {
        problem_ = QStringLiteral("vsftpd is missing (package vsftpd)");
        return;
    }
    const passwd* ftpUser = ::getpwnam("ftp");
    if (!folder_.isValid() || !ftpUser || !options.certificates) {
        problem_ = QStringLiteral("vsftpd needs a temporary folder, the system user \"ftp\" and a certificate");
        return;
    }
    // The anonymous root stays the launching user's; only the site folder
    // is the ftp user's to write.
    QDir(folder_.path()).mkpath(QStringLiteral("root/site"));
    QDir(folder_.path()).mkpath(QStringLiteral("empty"));
    // QTemporaryDir makes its folder for the owner alone; the ftp user must be able to pass
    // through it to reach the site folder.
    QFile::setPermissions(folder_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // Giving a folder to another user needs root's rights, so an ordinary user's run ends here
    // with a problem.
    if (::chown(QFile::encodeName(siteFolder()).constData(), ftpUser->pw_uid, ftpUser->pw_gid) != 0) {
        problem_ = QStringLiteral("could not give the site folder to the ftp user (the tests of vsftpd run as root)");
        return;
    }
    port_ = freeLoopbackPort();
    // With background=NO vsftpd stays the direct child of process_, so its state can be watched
    // and it can be killed. Logins and data connections must both use TLS, while
    // require_ssl_reuse=NO accepts a data connection that does not resume the control connection's
    // session. implicit_ssl alone switches between the two TLS styles.
    const QByteArray configuration = "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" + QByteArray::number(port_)
        + "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\nanon_upload_enable=YES\n"
          "anon_mkdir_write_enable=YES\nanon_other_write_enable=YES\nno_anon_password=YES\nanon_umask=022\n"
          "anon_root="
        + QFile::encodeName(folder_.filePath(QStringLiteral("root")))
        + "\nssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
          "require_ssl_reuse=NO\nimplicit_ssl="
        + (options.implicitTls ? "YES" : "NO") + "\nrsa_cert_file=" + QFile::encodeName(options.certificates->certificateFile())
        + "\nrsa_private_key_file=" + QFile::encodeName(options.certificates->keyFile())
        + "\nsecure_chroot_dir=" + QFile::encodeName(folder_.filePath(QStringLiteral("empty")))
        + "\nseccomp_sandbox=NO\nvsftpd_log_file=" + QFile::encodeName(folder_.filePath(QStringLiteral("vsftpd.log")))
        + "\n";
    const QString configurationPath = folder_.filePath(QStringLiteral("vsftpd.conf"));
    writeFile(configurationPath, configuration);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral("/usr/sbin/vsftpd"), {configurationPath});
    // No port is announced here, so the wait tries connecting until one succeeds. It also ends
    // when the process exits, which is why the state is checked once more afterwards.
    if (!process_.waitForStarted(10000)
        || !eventually([this] { return process_.state() == QProcess::NotRunning || accepts(port_); }, 10000)
        || process_.state() == QProcess::NotRunning) {
        problem_ = QStringLiteral("vsftpd did not start: ") + QString::fromLocal8Bit(process_.readAll()).trimmed();
        port_ = 0;
    }
}

LoopbackVsftpd::~LoopbackVsftpd()
{
    // As the body runs before the members are destroyed, vsftpd is gone when its folder is
    // removed.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString LoopbackVsftpd::siteFolder() const
{
    return folder_.filePath(QStringLiteral("root/site"));
}

}  // namespace testsupport
