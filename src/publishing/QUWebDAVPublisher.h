#pragma once

#include "QURemotePublisher.h"

#include <memory>

class Keychain;

// Publishes the site into a folder of a WebDAV server (Nextcloud, ownCloud,
// Apache, any other), in place of the hosted service the application once
// published to. The folder's address and the account are kept in the
// library's publishing settings, the password in the keyring.
class QUWebDAVPublisher : public QURemotePublisher {
    Q_OBJECT
public:
    static inline const QString FolderURLKey = QStringLiteral("webDAVFolderURL");
    static inline const QString AccountKey = QStringLiteral("webDAVAccount");

    explicit QUWebDAVPublisher(LibraryDocumentPublishingHelper* helper);
    ~QUWebDAVPublisher() override;

    QString identifier() const override;
    QString localizedName() const override;
    bool isReadyToPublish() const override;
    // The folder's address with "quindlelibrary/" (a WebDAV folder is
    // usually also served on the web there; the user may say otherwise).
    QString viewingURLString() const override;
    void setViewingURLString(const QString&) override { }

    QString folderURL() const;
    void setFolderURL(const QString& url);
    QString account() const;
    void setAccount(const QString& account);
    // Kept in the keyring when there is one, else for this run only.
    void setPassword(const QString& password);
    bool hasPassword() const;
    // Whether the keyring keeps passwords; without one the password typed
    // is kept for this run only.
    bool canStorePasswords() const;
    // Why the keyring keeps no passwords, when it said.
    QString keychainProblem() const;

protected:
    std::unique_ptr<RemoteConnection> makeConnection(Error* error) const override;
    QString siteIdentity() const override;
    QString serverName() const override;

private:
    QString settingValue(const QString& key) const;
    QString keychainReference() const;
    void keepTypedPassword();

    QString typedPassword_;
};
