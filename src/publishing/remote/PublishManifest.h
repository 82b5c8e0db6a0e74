#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// The hashes of the files of our last successful publish to one remote
// site, kept in a file of the user's data folder per site, so that the next
// publish sends only what changed. Written only after a publish succeeded
// whole; a publish that failed half-way leaves the earlier manifest, whose
// hashes then differ from what was sent, so those files are sent again.
class PublishManifest {
public:
    // `siteKey` names the site and the folder on it (scheme, account,
    // server, port and path); `folder` holds the manifests, the user's data
    // folder by default.
    explicit PublishManifest(const QString& siteKey, const QString& folder = {});

    QString filePath() const { return filePath_; }

    // None when there is no manifest, or it cannot be read (then the whole
    // site is sent, which is always safe).
    std::optional<QMap<QString, QByteArray>> load() const;
    bool save(const QMap<QString, QByteArray>& hashes) const;
    void remove() const;

private:
    QString filePath_;
};
