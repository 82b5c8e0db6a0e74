#pragma once

#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// A desktop keyring of its own: gnome-keyring-daemon's secrets component,
// unlocked with a throwaway password, serving the Secret Service on the
// session bus at `busAddress` (a PrivateBus), its keyrings kept in a
// temporary folder. Stopped with the object. `problem()` says why it did not
// start (package gnome-keyring missing, the bus name never appeared).
class PrivateKeyring {
public:
    // Login: the unlocked login keyring is the default collection, as on a
    // desktop after logging in. None: no keyring was ever made, so the
    // service runs with no default collection (a session started without
    // the login keyring's unlock).
    enum class DefaultCollection { Login, None };

    explicit PrivateKeyring(const QString& busAddress, DefaultCollection defaultCollection = DefaultCollection::Login);
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    bool isRunning() const { return problem_.isEmpty(); }
    QString problem() const { return problem_; }

    // One item as `secret-tool search --all` shows it: "label", "secret",
    // and every attribute under "attribute.NAME"; "path" is the item's path.
    using Item = QMap<QString, QString>;
    // Asks secret-tool, an outside judge, for the items whose attributes
    // hold all the given pairs.
    QList<Item> search(const QMap<QString, QString>& attributes) const;
    // Stores an item as another program would (secret-tool store).
    bool storeForeign(const QString& label, const QMap<QString, QString>& attributes, const QByteArray& secret) const;

private:
    QProcessEnvironment environment() const;

    QString busAddress_;
    QTemporaryDir folder_;
    QProcess daemon_;
    QString problem_;
};

}  // namespace testsupport
