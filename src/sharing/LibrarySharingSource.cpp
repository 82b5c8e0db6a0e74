/*
 * Answers what a sharing server asks of the owner's library: a dump of the shelves, one cover
 * picture, or the owner's chat address. Each save raises a generation number, and a dump is reused
 * or joined only while its generation is still the current one. The worker makes the bytes, but
 * the cache and the list of waiting callers stay with this object's own thread, where the
 * watcher's signal brings the result back. Cancelling only raises a flag in the progress object
 * that the worker shares.
 */
#include "LibrarySharingSource.h"

#include "AddressBook.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "Progress.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUReadOnlySharedLibraryWriter.h"
#include "UserInterface.h"

#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QTimer>
#include <QtConcurrent>

namespace {

Q_LOGGING_CATEGORY(lcSharingSource, "ql.sharing.source")

}  // namespace

// One dump being made, and who waits for it.
struct LibrarySharingSource::Build
{
    // The library state this dump was begun from; a save made meanwhile shows as a difference from
    // m_generation.
    quint64 generation = 0;
    std::shared_ptr<Progress> progress = Progress::create();
    QList<std::function<void(std::optional<QByteArray>)>> waiting;
    QFutureWatcher<std::optional<QByteArray>> watcher;
};

LibrarySharingSource::LibrarySharingSource(LibraryServices& services, ShelvesProvider shelves, QObject* parent)
    : QObject(parent), m_services(services), m_shelves(std::move(shelves))
{
}

LibrarySharingSource::~LibrarySharingSource()
{
    // The worker reads the library's store through its coordinator: it
    // must be done before the library may close. The sharing helper lets a
    // source go only once its worker is done, or when the library closes.
    cancelBuilding();
    waitForBuilding();
}

void LibrarySharingSource::cancelBuilding()
{
    if (m_building)
        m_building->progress->cancel();
}

void LibrarySharingSource::waitForBuilding()
{
    // This blocks without running the finished handler, which needs the event loop, so m_building
    // is still set on return.
    if (m_building)
        m_building->watcher.waitForFinished();
}

void LibrarySharingSource::libraryDidSave()
{
    // A build already running is not stopped: its waiters still get its dump, but the changed
    // generation keeps that dump out of the cache.
    ++m_generation;
    m_cached.reset();
}

void LibrarySharingSource::dump(std::function<void(std::optional<QByteArray>)> answer)
{
    if (m_cached && m_cachedGeneration == m_generation) {
        answer(m_cached);
        return;
    }
    // Requests that come during one build share it, so several friends fetching after a save cost
    // one dump.
    if (m_building && m_building->generation == m_generation) {
        m_building->waiting.append(std::move(answer));
        return;
    }
    QULibraryManagedObjectContext* context = m_services.libraryManagedObjectContext();
    if (!context) {
        answer(std::nullopt);
        return;
    }
    auto build = std::make_shared<Build>();
    build->generation = m_generation;
    build->waiting.append(std::move(answer));
    // The shelves are read here; the items, the writing and the
    // compression on a worker, from the saved file.
    const QUReadOnlySharedLibraryWriter::Contents contents =
        QUReadOnlySharedLibraryWriter::contentsOfShelves(m_shelves ? m_shelves() : QList<QUShelf*>{});
    PersistentStoreCoordinator* coordinator = context->persistentStoreCoordinator();
    connect(&build->watcher, &QFutureWatcherBase::finished, this, [this, build] {
        const std::optional<QByteArray> made = build->watcher.result();
        ++m_dumpsMade;
        const bool cancelled = build->progress->isCancelled();
        // A newer build may have taken the place since, and must stay joinable. Clearing before
        // the answers run means that an answer calling dump() again gets the cache or a new build,
        // not this finished one.
        if (m_building == build)
            m_building.reset();
        // A build begun at generation 3 that ends after a save made it 4 is handed to its waiters
        // but not kept.
        if (made && !cancelled && build->generation == m_generation) {
            m_cached = made;
            m_cachedGeneration = build->generation;
        }
        const auto waiting = build->waiting;
        for (const auto& answer : waiting)
            answer(cancelled ? std::nullopt : made);
        // Checked after the answers, since one of them may have begun another build.
        if (!m_building)
            emit buildingEnded();
    });
    build->watcher.setFuture(QtConcurrent::run([contents, coordinator, progress = build->progress]() -> std::optional<QByteArray> {
        Error error;
        std::optional<QByteArray> made =
            QUReadOnlySharedLibraryWriter::dumpDataFromStore(contents, coordinator, progress.get(), &error);
        if (!made && !progress->isCancelled())
            qCWarning(lcSharingSource).noquote() << "cannot make the shared library:" << error.toString();
        return made;
    }));
    // The finished signal is delivered through the event loop, so it cannot run before this
    // assignment.
    m_building = build;
}

std::optional<QByteArray> LibrarySharingSource::coverImageData(const QString& uuidString)
{
    QULibraryManagedObjectContext* context = m_services.libraryManagedObjectContext();
    if (!context || uuidString.isEmpty())
        return std::nullopt;
    auto* item = context->managedObjectWithUUIDString<QUMedia>(uuidString);
    // Private items are not shared, their covers neither.
    if (!item || item->valueForKey(QUMediaPrivateCollectionAttributeKey).toBool())
        return std::nullopt;
    const QByteArray image = item->plainCoverImageData();
    if (image.isEmpty())
        return std::nullopt;
    return image;
}

void LibrarySharingSource::askToChat(const QString& requester, const QHostAddress& peer,
                                     std::function<void(std::optional<QString>)> answer)
{
    Q_UNUSED(peer);
    QPointer<LibrarySharingSource> self = this;
    // Not from inside the connection's handler: the alert may run a modal
    // loop of its own.
    QTimer::singleShot(0, this, [self, requester, answer = std::move(answer)] {
        if (!self)
            return;
        UserInterface* ui = self->m_services.userInterface();
        if (!ui) {
            answer(std::nullopt);
            return;
        }
        const int choice = ui->alert(
            UserInterface::AlertStyle::Informational, QULocalizedString("%1 would like to chat.").arg(requester),
            QULocalizedString("If you allow this, Quindle Library will share your chat address with %1.").arg(requester),
            {QULocalizedString("Chat"), QULocalizedString("Deny")});
        // The source may be destroyed while the alert is open, so it is checked again before
        // m_services is used. Choice 0 is the first button, "Chat"; any other result counts as a
        // refusal.
        if (!self || choice != 0) {
            answer(std::nullopt);
            return;
        }
        AddressBook* book = self->m_services.addressBook();
        const std::optional<Person> me = book ? book->me() : std::nullopt;
        // No card and no address give the same empty answer as a refusal.
        const QString handle = me ? Person::primaryValue(me->aimHandles) : QString();
        answer(handle.isEmpty() ? std::nullopt : std::optional<QString>(handle));
    });
}
