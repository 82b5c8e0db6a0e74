/*
 * Runs a gnome-keyring-daemon on a given bus, with folders of its own, and reads and writes its
 * items through secret-tool. The constructor starts the daemon and waits until the secrets name
 * has an owner on the bus; a failure on the way is kept in problem_. The daemon and each
 * secret-tool run get the same environment(), which is what leads search() and storeForeign() to
 * this keyring and not to the user's.
 */
#include "PrivateKeyring.h"

#include "PrivateBus.h"
#include "TestSupport.h"

#include <QDBusConnectionInterface>
#include <QDir>

namespace testsupport {

namespace {

constexpr int StartTimeoutMs = 10000;
const QString SecretsName = QStringLiteral("org.freedesktop.secrets");

}  // namespace

PrivateKeyring::PrivateKeyring(const QString& busAddress, DefaultCollection defaultCollection)
    : busAddress_(busAddress)
{
    if (!haveProgram(QStringLiteral("gnome-keyring-daemon"))) {
        problem_ = QStringLiteral("gnome-keyring-daemon is missing (package gnome-keyring)");
        return;
    }
    if (!folder_.isValid()) {
        problem_ = QStringLiteral("no temporary folder for the keyring");
        return;
    }
    QDir(folder_.path()).mkpath(QStringLiteral("data"));
    QDir(folder_.path()).mkpath(QStringLiteral("run"));
    // The XDG rules want the runtime folder open to its owner alone, mode 0700.
    QFile::setPermissions(folder_.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    daemon_.setProcessEnvironment(environment());
    daemon_.setProcessChannelMode(QProcess::MergedChannels);
    const bool login = defaultCollection == DefaultCollection::Login;
    QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
    if (login)
        arguments.append(QStringLiteral("--unlock"));
    daemon_.start(QStringLiteral("gnome-keyring-daemon"), arguments);
    if (!daemon_.waitForStarted(StartTimeoutMs)) {
        problem_ = QStringLiteral("gnome-keyring-daemon did not start: ") + daemon_.errorString();
        return;
    }
    // --unlock reads the login keyring's password up to the end of input.
    if (login)
        daemon_.write("throwaway");
    // Closing marks the end of the password, without which the daemon would go on reading.
    // QProcess closes the channel only once the pending bytes are written.
    daemon_.closeWriteChannel();
    // A running process has not necessarily taken its bus name yet, so the name is watched over a
    // connection that lasts only as long as this constructor.
    ScopedBusConnection bus(busAddress_, QStringLiteral("ql-keyring-watch"));
    const bool appeared = eventually(
        [&] {
            // interface() is null when the connection failed, so it is tested first. A call that
            // fails counts as not registered.
            return bus->interface() && bus->interface()->isServiceRegistered(SecretsName).value();
        },
        StartTimeoutMs);
    if (!appeared) {
        daemon_.kill();
        daemon_.waitForFinished(2000);
        problem_ = QStringLiteral("gnome-keyring-daemon never took the name org.freedesktop.secrets: ")
            + QString::fromLocal8Bit(daemon_.readAll()).trimmed();
    }
}

PrivateKeyring::~PrivateKeyring()
{
    stopProcess(daemon_, 3000);
}

QProcessEnvironment PrivateKeyring::environment() const
{
    // Built on the program's own environment, so PATH and the rest still hold; only the bus and
    // the two folders are replaced.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder_.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder_.filePath(QStringLiteral("run")));
    return environment;
}

namespace {

ProcessResult runSecretTool(const QProcessEnvironment& environment, const QStringList& arguments,
                            const QByteArray& input = {})
{
    // secret-tool writes the path and secret of an item to standard output
    // and its attributes to standard error: unbuffered and merged, the
    // lines keep their order.
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("stdbuf"), QStringList{QStringLiteral("-o0"), QStringLiteral("secret-tool")} + arguments);
    ProcessResult result;
    if (!tool.waitForStarted(10000)) {
        result.crashedOrFailedToStart = true;
        result.standardError = "could not run secret-tool (package libsecret-tools)";
        return result;
    }
    tool.write(input);
    // secret-tool store reads the secret up to the end of input, so the channel is closed even
    // when there is nothing to write.
    tool.closeWriteChannel();
    if (!tool.waitForFinished(30000)) {
        tool.kill();
        tool.waitForFinished();
        // The flag also stands for a run that took over 30 seconds. The exit code set below means
        // nothing then, so callers must look at the flag first.
        result.crashedOrFailedToStart = true;
    }
    result.exitCode = tool.exitCode();
    result.standardOutput = tool.readAllStandardOutput();
    return result;
}

}  // namespace

QList<PrivateKeyring::Item> PrivateKeyring::search(const QMap<QString, QString>& attributes) const
{
    QStringList arguments{QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--unlock")};
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        arguments << it.key() << it.value();
    const ProcessResult result = runSecretTool(environment(), arguments);
    // "[path]" starts an item, then one "key = value" a line.
    QList<Item> items;
    for (const QByteArray& rawLine : result.standardOutput.split('\n')) {
        const QString line = QString::fromUtf8(rawLine);
        // The header line "[/a/b]" starts a new item whose "path" is "/a/b".
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            items.append(Item{{QStringLiteral("path"), line.mid(1, line.size() - 2)}});
            continue;
        }
        // Split at the first " = ", so "label = a = b" gives the key "label" and the value "a =
        // b". Lines without it, or before the first header, are dropped.
        const qsizetype equals = line.indexOf(QStringLiteral(" = "));
        if (equals < 0 || items.isEmpty())
            continue;
        items.last().insert(line.left(equals), line.mid(equals + 3));
    }
    return items;
}

bool PrivateKeyring::storeForeign(const QString& label, const QMap<QString, QString>& attributes,
                                  const QByteArray& secret) const
{
    QStringList arguments{QStringLiteral("store"), QStringLiteral("--label=") + label};
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        arguments << it.key() << it.value();
    // The secret goes in through standard input, not among the arguments.
    const ProcessResult result = runSecretTool(environment(), arguments, secret);
    return !result.crashedOrFailedToStart && result.exitCode == 0;
}

}  // namespace testsupport
