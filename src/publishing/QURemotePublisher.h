#pragma once

#include "QUAbstractHTMLPublisher.h"
#include "RemoteConnection.h"
#include "RemoteMirror.h"

#include <QPointer>
#include <QThread>

#include <functional>
#include <memory>

class Keychain;
class Progress;

// What the publishers to a server share (FTP and WebDAV): the site is built
// and mirrored onto the server's folder "quindlelibrary" on a worker, under
// the progress panel, while the Publish menu item counts the percentage;
// only what changed since the last publish there is sent. A failure names
// the server and the reason; a cancel leaves the server's site as it was.
class QURemotePublisher : public QUAbstractHTMLPublisher {
    Q_OBJECT
public:
    // The keyring the publishers keep passwords in: the desktop's Secret
    // Service unless the application (or a test) gives another.
    using KeychainFactory = std::function<std::shared_ptr<Keychain>()>;
    static void setKeychainFactory(KeychainFactory factory);

    explicit QURemotePublisher(LibraryDocumentPublishingHelper* helper);
    ~QURemotePublisher() override;

    bool publish() override;
    bool isPublishing() const override { return worker_ != nullptr; }
    void progressPanelCancelled() override;
    void invalidate() override;

    // What the last publish sent (paths of the site), and whether it ended
    // well; for the end sheet and for tests.
    const RemoteMirror::Result& lastResult() const { return lastResult_; }

protected:
    Keychain& keychain() const { return *keychain_; }

    // The chosen site as a connection, with its password; null with the
    // error when there is no usable site.
    virtual std::unique_ptr<RemoteConnection> makeConnection(Error* error) const = 0;
    // Names the site and its folder: the key of the manifest of what was
    // published there.
    virtual QString siteIdentity() const = 0;
    // The server as the user knows it, for messages.
    virtual QString serverName() const = 0;
    // Where the manifests are kept (the user's data folder when empty).
    virtual QString manifestFolder() const { return {}; }
    // Whether the user may be offered to trust the key of a server whose
    // certificate no authority vouches for: not when a key was trusted
    // before, since then the server's certificate changed.
    virtual bool canTrustServerKey() const { return false; }
    // Keeps the key the user chose to trust with the site.
    virtual bool trustServerKey(const QByteArray&) { return false; }

private:
    void finished(const RemoteMirror::Result& result);
    // Says why the publish failed; answers true when the user chose to
    // trust the server's certificate and the publish should start again.
    bool presentFailure(const Error& error);
    void stopWorker();

    std::shared_ptr<Keychain> keychain_;
    QPointer<QThread> worker_;
    std::shared_ptr<Progress> progress_;
    RemoteMirror::Result lastResult_;
};
