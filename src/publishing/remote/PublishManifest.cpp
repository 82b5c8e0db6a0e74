/*
 * Keeps a map from file path to content hash as one JSON object on disk, in a file named after the
 * site key. The constructor only works out that file's path, and load, save and remove then go to
 * the disk on every call, so nothing is cached between them. Load accepts only the format number
 * that save writes, so the two must change together.
 */
#include "PublishManifest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcPublishManifest, "ql.publishing.manifest")

namespace {

const QString ManifestFormatKey = QStringLiteral("format");
const QString ManifestFilesKey = QStringLiteral("files");

}  // namespace

PublishManifest::PublishManifest(const QString& siteKey, const QString& folder)
{
    QString base = folder;
    if (base.isEmpty()) {
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
            + QStringLiteral("/Quindle Library 2/Published Sites");
    }
    // The first 32 hexadecimal digits of the key's SHA-256: a key with slashes and colons becomes
    // a valid file name of fixed length, and the same key finds the same file again.
    const QByteArray name = QCryptographicHash::hash(siteKey.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    filePath_ = QDir(base).filePath(QString::fromLatin1(name) + QStringLiteral(".json"));
}

std::optional<QMap<QString, QByteArray>> PublishManifest::load() const
{
    QFile file(filePath_);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A missing format reads as 0 and is refused like a wrong one.
    if (!document.isObject() || document.object().value(ManifestFormatKey).toInt() != 1) {
        qCWarning(lcPublishManifest) << "ignoring an unreadable publish manifest" << filePath_ << error.errorString();
        return std::nullopt;
    }
    QMap<QString, QByteArray> hashes;
    const QJsonObject files = document.object().value(ManifestFilesKey).toObject();
    for (auto it = files.begin(); it != files.end(); ++it)
        hashes.insert(it.key(), it.value().toString().toLatin1());
    return hashes;
}

bool PublishManifest::save(const QMap<QString, QByteArray>& hashes) const
{
    QDir().mkpath(QFileInfo(filePath_).absolutePath());
    QJsonObject files;
    for (auto it = hashes.begin(); it != hashes.end(); ++it)
        files.insert(it.key(), QString::fromLatin1(it.value()));
    QJsonObject root;
    root.insert(ManifestFormatKey, 1);
    root.insert(ManifestFilesKey, files);
    // QSaveFile replaces the old manifest only in commit(), so a failed write leaves it intact.
    QSaveFile file(filePath_);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(root).toJson(QJsonDocument::Compact)) < 0
        || !file.commit()) {
        qCWarning(lcPublishManifest) << "could not write the publish manifest" << filePath_ << file.errorString();
        return false;
    }
    return true;
}

void PublishManifest::remove() const
{
    QFile::remove(filePath_);
}
