/*
 * Reads template bundles from disk and keeps one list of them for each kind until its folders
 * change. templatesOfKind() works out the search folders, returns the kept list if it was made for
 * those same folders, and otherwise asks for a watch and scans. A watch answers an event by
 * calling templateFoldersDidChange(), which drops the list between two notifier signals, so the
 * next look-up scans again. The lists are shared between threads under cacheLock(); the watches
 * need no lock because they stay on the main thread.
 */
#include "QUAbstractTemplate.h"

#include "LocalizedStrings.h"
#include "QUFilesystemEventStreamHolder.h"
#include "QUFilesystemEventStreamHolderTarget.h"
#include "QUTemplatesChangeNotifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <utility>

Q_LOGGING_CATEGORY(templatesLog, "ql.publishing.templates")

namespace {

// A strings table larger than this is no table a person wrote; it is
// ignored rather than read into memory.
constexpr qint64 MaximumStringsFileSize = 1 << 20;

// The folder watch of one kind: forgets the kind's list when any of its
// folders changes.
class FolderWatch : public QUFilesystemEventStreamHolderTarget {
public:
    FolderWatch(QString className, QStringList folders) : className_(std::move(className)), folders_(std::move(folders))
    {
        holder_ = QUFilesystemEventStreamHolder::subscriptionForPaths(folders_, this);
        if (!holder_)
            qCWarning(templatesLog) << "Template folders cannot be watched:" << folders_;
    }
    ~FolderWatch() override
    {
        // The holder is told to forget its target first, so that it does not call a watch that is
        // being destroyed.
        if (holder_)
            holder_->setTarget(nullptr);
    }
    const QStringList& folders() const { return folders_; }

    // Which folder changed does not matter: the kind's list is dropped whole, not patched.
    void foldersDidChangeForEventStreamHolder(QUFilesystemEventStreamHolder*, qsizetype, const QStringList&,
                                              const QList<quint32>&, const QList<quint64>&) override
    {
        QUAbstractTemplate::templateFoldersDidChange(className_);
    }

private:
    QString className_;
    QStringList folders_;
    std::unique_ptr<QUFilesystemEventStreamHolder> holder_;
};

// `folders` records what the list was made from, in search order; a look-up that arrives at other
// folders treats the entry as stale.
struct CacheEntry {
    QStringList folders;
    QList<std::shared_ptr<const QUAbstractTemplate>> templates;
};

// The kept lists, under one lock held for each whole look-up and scan.
QMutex& cacheLock()
{
    static QMutex lock;
    return lock;
}
QHash<QString, CacheEntry>& cache()
{
    static QHash<QString, CacheEntry> entries;
    return entries;
}

// The watches live on the main thread (their events come through its
// event loop) and end with the application, before its event dispatcher.
QHash<QString, std::shared_ptr<FolderWatch>>& watches()
{
    static QHash<QString, std::shared_ptr<FolderWatch>> made;
    return made;
}

void endWatches()
{
    watches().clear();
}

// Watches `folders` for the kind, unless that is what is watched already.
// Main thread only.
void watchFolders(const QString& className, const QStringList& folders)
{
    // One clean-up serves the watches of every kind, so it is registered once. A plain flag is
    // enough on a single thread.
    static bool cleanupRegistered = false;
    if (!cleanupRegistered) {
        qAddPostRoutine(endWatches);
        cleanupRegistered = true;
    }
    const auto existing = watches().constFind(className);
    if (existing != watches().constEnd() && existing.value()->folders() == folders)
        return;
    // Inserting over an earlier watch releases it, and its destructor detaches it from its holder.
    watches().insert(className, std::make_shared<FolderWatch>(className, folders));
}

void ensureWatch(const QString& className, const QStringList& folders)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;  // no event loop to deliver changes on
    if (QThread::currentThread() == application->thread()) {
        watchFolders(className, folders);
        return;
    }
    // The arguments are captured by value because the call runs later, when the caller's
    // references may be gone.
    QMetaObject::invokeMethod(
        application, [className, folders] { watchFolders(className, folders); }, Qt::QueuedConnection);
}

// A folder listed twice would yield its bundles twice. Cleaning first makes different spellings
// equal: "/opt/q/bin/../share" and "/opt/q/share" count as one.
void appendUnique(QStringList& list, const QString& path)
{
    const QString cleaned = QDir::cleanPath(path);
    if (!cleaned.isEmpty() && !list.contains(cleaned))
        list.append(cleaned);
}

}  // namespace

// Cleaning drops a trailing slash, which bundleName() relies on: QFileInfo sees no file name in
// "/t/Plain.ext/". The strings are read once, here, and not changed afterwards, which is what lets
// threads share a template without a lock.
QUAbstractTemplate::QUAbstractTemplate(const QString& path)
    : path_(QDir::cleanPath(path)), valid_(!path.isEmpty() && QFileInfo(path).isDir())
{
    if (valid_)
        readStrings();
}

QUAbstractTemplate::~QUAbstractTemplate() = default;

QString QUAbstractTemplate::contentsPath() const
{
    return path_ + QStringLiteral("/Contents");
}

QString QUAbstractTemplate::resourcePath() const
{
    return contentsPath() + QStringLiteral("/Resources");
}

QString QUAbstractTemplate::bundleName() const
{
    // Cuts at the last dot only, so a folder "Site 1.5.ext" is named "Site 1.5".
    return QFileInfo(path_).completeBaseName();
}

QString QUAbstractTemplate::localizedName() const
{
    const QString name = strings_.value(NameStringKey);
    return name.isEmpty() ? LocalizedStrings::localizedString(QStringLiteral("Untitled")) : name;
}

QString QUAbstractTemplate::description() const
{
    return strings_.value(DescriptionStringKey);
}

QString QUAbstractTemplate::thumbnailPath() const
{
    const QString path = resourcePath() + QLatin1Char('/') + ThumbnailFileName;
    return QFileInfo(path).isFile() ? path : QString();
}

// Decoded afresh at each call and not kept. The image is null both when there is no file and when
// the file cannot be decoded.
QImage QUAbstractTemplate::thumbnail() const
{
    const QString path = thumbnailPath();
    return path.isEmpty() ? QImage() : QImage(path);
}

QHash<QString, QString> QUAbstractTemplate::stringsTableFromData(const QByteArray& data, int* errorLine)
{
    int line = 0;
    QHash<QString, QString> entries = LocalizedStrings::parse(data, &line);
    if (errorLine)
        *errorLine = line;
    // A table broken half way is not trusted for either key: the name
    // shown must be the one its author wrote, not a fragment before a fault.
    return line == 0 ? entries : QHash<QString, QString>();
}

void QUAbstractTemplate::readStrings()
{
    const QString resources = resourcePath();
    const QString fileName = QUTemplateLocalizedStringsFile + QStringLiteral(".strings");
    QStringList candidates;
    // With "de" and "en" preferred, the order is de.lproj, en.lproj, then the table lying directly
    // in Resources.
    for (const QString& language : LocalizedStrings::preferredLanguages())
        candidates.append(resources + QLatin1Char('/') + language + QStringLiteral(".lproj/") + fileName);
    candidates.append(resources + QLatin1Char('/') + fileName);
    for (const QString& candidate : std::as_const(candidates)) {
        QFile file(candidate);
        if (!QFileInfo(candidate).isFile())
            continue;
        // The first file that exists decides. If it is too large, unreadable or malformed, no
        // other language is tried, and the template shows as "Untitled" with no description. A
        // file of exactly 1048576 bytes is still read.
        if (file.size() > MaximumStringsFileSize || !file.open(QIODevice::ReadOnly)) {
            qCWarning(templatesLog) << "The strings of the template" << path_ << "cannot be read:" << candidate;
            return;
        }
        int errorLine = 0;
        strings_ = stringsTableFromData(file.readAll(), &errorLine);
        if (errorLine != 0)
            qCWarning(templatesLog).noquote() << "The strings table" << candidate << "is malformed at line" << errorLine;
        return;
    }
}

QStringList QUAbstractTemplate::applicationTemplatesFolders()
{
    QStringList folders;
#ifdef QL_BUILD_TREE_DATA_DIR
    // A program of the build tree finds the templates the build copied,
    // not an installed copy of another version.
    const QString buildTree = QDir::cleanPath(QStringLiteral(QL_BUILD_TREE_DIR));
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    // The added slash keeps a sibling folder from matching: with a build tree "/src/build", a
    // program in "/src/build2" is not taken for part of it.
    if (!program.isEmpty() && (program == buildTree || program.startsWith(buildTree + QLatin1Char('/')))) {
        appendUnique(folders, QStringLiteral(QL_BUILD_TREE_DATA_DIR) + QLatin1Char('/') + TemplatesFolderName);
        return folders;
    }
#endif
    // applicationDirPath() needs an application object; without one the list stays empty and only
    // the data folders are searched.
    if (QCoreApplication::instance())
        appendUnique(folders, QCoreApplication::applicationDirPath() + QStringLiteral("/../share/")
                                  + InstalledDataFolderName + QLatin1Char('/') + TemplatesFolderName);
    return folders;
}

QStringList QUAbstractTemplate::templateFolders(const QString& templateDirectory)
{
    QStringList folders;
    // A kind without a folder of its own gets no search folders; otherwise the whole "Templates"
    // folder would be searched for it.
    if (templateDirectory.isEmpty())
        return folders;
    for (const QString& base : applicationTemplatesFolders())
        appendUnique(folders, base + QLatin1Char('/') + templateDirectory);
    // The user's own data folder first, then the system's, as the XDG
    // specification orders them.
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        appendUnique(folders, data + QLatin1Char('/') + UserDataFolderName + QLatin1Char('/') + TemplatesFolderName
                                  + QLatin1Char('/') + templateDirectory);
    return folders;
}

QList<std::shared_ptr<const QUAbstractTemplate>> QUAbstractTemplate::templatesOfKind(const Kind& kind)
{
    // Held to the end, so two threads asking at once do not both scan. `kind.make` runs under this
    // lock, which is not recursive, and must not ask for a list of templates itself.
    const QMutexLocker locker(&cacheLock());
    const QStringList folders = templateFolders(kind.templateDirectory);
    const auto kept = cache().constFind(kind.className);
    // A list made for other folders (the data folders moved) is made again.
    if (kept != cache().constEnd() && kept->folders == folders)
        return kept->templates;

    // Asked for before the scan: on the main thread the watch is in place by the time the folders
    // are read. From another thread the request is only queued.
    if (!folders.isEmpty())
        ensureWatch(kind.className, folders);

    CacheEntry entry;
    entry.folders = folders;
    const QString suffix = QLatin1Char('.') + kind.templateExtension;
    for (const QString& folder : folders) {
        const QDir directory(folder);
        // An empty extension would leave "." as the suffix, so such a kind gets an empty list
        // instead.
        if (kind.templateExtension.isEmpty() || !kind.make || !directory.exists())
            continue;
        const QStringList names = directory.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
        for (const QString& name : names) {
            // Something must stand before the suffix: for the extension "ext", "Plain.ext" passes
            // and ".ext" does not. The match is case-sensitive, although the sorting is not.
            if (!name.endsWith(suffix) || name.size() == suffix.size())
                continue;
            std::shared_ptr<const QUAbstractTemplate> made = kind.make(directory.filePath(name));
            // A folder can vanish between the listing and the reading; such a template is invalid
            // and left out.
            if (made && made->isValid())
                entry.templates.append(std::move(made));
        }
    }
    // An empty result is kept too, so a kind with no bundles is not scanned again at each call.
    cache().insert(kind.className, entry);
    return entry.templates;
}

void QUAbstractTemplate::templateFoldersDidChange(const QString& className)
{
    QUTemplatesChangeNotifier* notifier = QUTemplatesChangeNotifier::shared();
    // Both signals are emitted without the lock, since a listener may call templatesOfKind()
    // straight away and would otherwise wait for a lock its own thread holds. Templates already
    // handed out live on through their shared pointers.
    emit notifier->templatesWillChange(className);
    {
        const QMutexLocker locker(&cacheLock());
        cache().remove(className);
    }
    emit notifier->templatesDidChange(className);
}
