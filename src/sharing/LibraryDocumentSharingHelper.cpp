/*
 * Starts and withdraws the network sharing of one library as a user default changes. Setting a
 * library subscribes to the preference, and followPreference() then builds a source with a server
 * on top of it, or drops both through stop(). A source still building its dump is parked in
 * m_retiring until the worker ends, and closing waits for such sources.
 */
#include "LibraryDocumentSharingHelper.h"

#include "AddressBook.h"
#include "LibraryDocument.h"
#include "LibraryDocumentPublishingHelper.h"
#include "LibraryDocumentServices.h"
#include "LibrarySharingServer.h"
#include "SharingServiceName.h"
#include "UserDefaults.h"

void LibraryDocumentSharingHelper::registerDefaults()
{
    UserDefaults::standard().registerDefaults({{SharingEnabledPreference, false}});
}

LibraryDocumentSharingHelper::LibraryDocumentSharingHelper(QObject* parent) : LibraryDocumentHelper(parent)
{
    registerDefaults();
}

LibraryDocumentSharingHelper::~LibraryDocumentSharingHelper()
{
    stopForClosing();
}

void LibraryDocumentSharingHelper::setLibraryDocument(LibraryDocument* document)
{
    LibraryDocumentHelper::setLibraryDocument(document);
    if (!document)
        return;
    // The publishing helper is looked up at each call, so the shelves are current. The lambda
    // holds a bare pointer: the document must outlive its use.
    setLibrary(document->services(), [document]() -> QList<QUShelf*> {
        auto* publishing = document->helper<LibraryDocumentPublishingHelper>();
        return publishing ? publishing->shelvesAppropriateForPublishing() : QList<QUShelf*>{};
    });
}

void LibraryDocumentSharingHelper::setLibrary(LibraryServices* services, LibrarySharingSource::ShelvesProvider shelves)
{
    // The old source refers to the old services, so it goes before they are replaced.
    stop();
    m_services = services;
    m_shelves = std::move(shelves);
    QObject::disconnect(m_observation);
    if (!m_services)
        return;
    m_observation = UserDefaults::standard().observe(SharingEnabledPreference, this, [this] { followPreference(); });
    followPreference();
}

void LibraryDocumentSharingHelper::followPreference()
{
    const bool wanted = m_services && UserDefaults::standard().boolForKey(SharingEnabledPreference);
    // Repeated notifications change nothing; without services the wanted state is off.
    if (wanted == isSharing())
        return;
    if (!wanted) {
        stop();
        return;
    }
    m_source = std::make_unique<LibrarySharingSource>(*m_services, m_shelves);
    m_server = std::make_unique<LibrarySharingServer>(*m_source);
    m_server->setBackend(m_backend);
    connect(m_server.get(), &LibrarySharingServer::sharingStopped, this, [this] {
        // Dropped on the next turn: this runs inside the server's signal.
        QMetaObject::invokeMethod(this, [this] { stop(); }, Qt::QueuedConnection);
    });
    // A failed start drops both objects but leaves the preference on, so the next notification
    // tries again.
    if (!m_server->startSharing(serviceName()))
        stop();
}

QString LibraryDocumentSharingHelper::serviceName() const
{
    AddressBook* book = m_services ? m_services->addressBook() : nullptr;
    const std::optional<Person> me = book ? book->me() : std::nullopt;
    return SharingServiceName::serviceName(SharingServiceName::hardwareAddress(),
                                           SharingServiceName::ownerFirstName(me ? me->firstName : QString()));
}

bool LibraryDocumentSharingHelper::isSharing() const
{
    return m_server && m_server->isSharing();
}

void LibraryDocumentSharingHelper::libraryManagedObjectContextObjectsDidSave(const ObjectChanges&)
{
    if (!isSharing())
        return;
    // The source learns of the save before the server publishes the new stamp that may bring peers
    // back.
    m_source->libraryDidSave();
    m_server->libraryDidSave();
}

void LibraryDocumentSharingHelper::invalidate()
{
    // Disconnected first, so that a preference change cannot start sharing again while closing.
    QObject::disconnect(m_observation);
    stopForClosing();
    m_services = nullptr;
    LibraryDocumentHelper::invalidate();
}

void LibraryDocumentSharingHelper::stop()
{
    // The server refers to the source and must be destroyed before it.
    m_server.reset();
    if (m_source && m_source->isBuilding()) {
        m_source->cancelBuilding();
        LibrarySharingSource* source = m_source.get();
        connect(source, &LibrarySharingSource::buildingEnded, this, [this, source] {
            // Let go on the next turn: this runs inside the source's signal.
            QMetaObject::invokeMethod(
                this,
                [this, source] {
                    // The pointer is only compared, not followed; once stopForClosing() has
                    // emptied the list, nothing matches.
                    std::erase_if(m_retiring, [source](const auto& retired) { return retired.get() == source; });
                },
                Qt::QueuedConnection);
        });
        m_retiring.push_back(std::move(m_source));
    }
    m_source.reset();
}

void LibraryDocumentSharingHelper::stopForClosing()
{
    stop();
    for (const auto& source : m_retiring)
        source->waitForBuilding();
    m_retiring.clear();
}
