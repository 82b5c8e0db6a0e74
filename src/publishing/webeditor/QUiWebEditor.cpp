/*
 * Tells from the stored preferences where the editor's program and domain are, and keeps one
 * parsed index for the whole process. sharedIndexDocument() gets the folder from domain(),
 * compares the stamp of the index files with the kept one and reads again only when they differ.
 * The cache owns the document it hands out, so a pointer to it is good only until the next
 * reading, replacement or dropCaches().
 */
#include "QUiWebEditor.h"

#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace QUiWebEditor {

namespace {

struct Cache {
    QString domainPath;
    WebEditorXml::DocPtr index;
    QUiWebDomain::IndexStamp stamp;
    // Tells "read and refused" from "not read yet", as the index is null in both cases. A damaged
    // index is thus not parsed again until its files change.
    bool failed = false;
    Error failure;
};

Cache& cache()
{
    static Cache made;
    return made;
}

}  // namespace

QStringList defaultDomainSearchFolders()
{
    return {
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("iWeb"))};
}

QStringList domainSearchFolders()
{
    UserDefaults& defaults = UserDefaults::standard();
    // A stored empty list is respected and means no folders at all; the default applies only when
    // nothing is stored.
    return defaults.hasStoredValue(DomainSearchFoldersKey) ? defaults.stringArrayForKey(DomainSearchFoldersKey)
                                                           : defaultDomainSearchFolders();
}

void setDomainSearchFolders(const QStringList& folders)
{
    UserDefaults::standard().setValue(DomainSearchFoldersKey, folders);
    dropCaches();
}

QString pathToiWebApplication()
{
    const QString path = UserDefaults::standard().stringForKey(ApplicationPathKey);
    return !path.isEmpty() && QFileInfo(path).isFile() ? QFileInfo(path).absoluteFilePath() : QString();
}

void setApplicationPath(const QString& path)
{
    UserDefaults::standard().setValue(ApplicationPathKey, path.isEmpty() ? QVariant() : QVariant(path));
}

bool iWebIsInstalled()
{
    return !pathToiWebApplication().isEmpty();
}

QString themePath(const QString& themeName)
{
    const QString application = pathToiWebApplication();
    // A slash or a leading dot could lead out of the "Themes" folder. For the program /opt/ed/run,
    // the theme "White" gives /opt/ed/Themes/White.webtheme.
    if (application.isEmpty() || themeName.isEmpty() || themeName.contains(QLatin1Char('/'))
        || themeName.startsWith(QLatin1Char('.')))
        return {};
    return QDir(QFileInfo(application).absolutePath()).filePath(QStringLiteral("Themes/%1.webtheme").arg(themeName));
}

QUiWebDomain::Location domain()
{
    Cache& kept = cache();
    // While the kept folder exists the search is skipped, so a domain that appears in an earlier
    // folder is noticed only after dropCaches().
    if (!kept.domainPath.isEmpty() && QFileInfo::exists(kept.domainPath))
        return {QUiWebDomain::State::Current, kept.domainPath};
    const QUiWebDomain::Location found = QUiWebDomain::findDomain(domainSearchFolders());
    // The found path is empty unless the domain is current, so this also drops the index of a
    // domain that has vanished.
    if (found.path != kept.domainPath) {
        kept.index.reset();
        kept.failed = false;
    }
    kept.domainPath = found.state == QUiWebDomain::State::Current ? found.path : QString();
    return found;
}

WebEditorXml::Doc* sharedIndexDocument(Error* error)
{
    const QUiWebDomain::Location location = domain();
    if (location.state != QUiWebDomain::State::Current)
        return nullptr;
    Cache& kept = cache();
    // Taken before the reading, so that a file changed during it no longer matches the stamp and
    // is read again at the next call.
    const QUiWebDomain::IndexStamp stamp = QUiWebDomain::indexStamp(location.path);
    if ((kept.index || kept.failed) && stamp == kept.stamp) {
        if (error && kept.failed)
            *error = kept.failure;
        return kept.index.get();
    }
    kept.stamp = stamp;
    kept.failure = Error();
    kept.index = QUiWebDomain::readIndex(location.path, &kept.failure);
    kept.failed = !kept.index;
    if (error && kept.failed)
        *error = kept.failure;
    return kept.index.get();
}

void replaceSharedIndexDocument(WebEditorXml::DocPtr written)
{
    Cache& kept = cache();
    kept.index = std::move(written);
    kept.failed = false;
    kept.failure = Error();
    // Call this after the files are written: the stamp must describe them as they now are, or the
    // next sharedIndexDocument() would read them again.
    if (!kept.domainPath.isEmpty())
        kept.stamp = QUiWebDomain::indexStamp(kept.domainPath);
}

void dropCaches()
{
    Cache& kept = cache();
    kept.domainPath.clear();
    kept.index.reset();
    kept.failed = false;
    kept.failure = Error();
    kept.stamp = {};
}

}  // namespace QUiWebEditor
