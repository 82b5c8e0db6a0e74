#pragma once

#include "LibraryDocumentHelper.h"
#include "LibrarySharingSource.h"

#include <memory>
#include <vector>

class LibraryServices;
class LibrarySharingServer;
class NetServiceBackend;

// The document's "Share my library": while the preference is on, the
// library is published to nearby users and answered from (the server and
// its source), restamped after every save; turning it off withdraws it.
class LibraryDocumentSharingHelper : public LibraryDocumentHelper
{
    Q_OBJECT
public:
    static inline const QString SharingEnabledPreference = QStringLiteral("bonjourSharingEnabled");
    // Sharing is off until the user turns it on.
    static void registerDefaults();

    explicit LibraryDocumentSharingHelper(QObject* parent = nullptr);
    ~LibraryDocumentSharingHelper() override;

    void setLibraryDocument(LibraryDocument* document) override;
    // The library to share without a document (tests): its services and
    // its shelves fit for publishing.
    void setLibrary(LibraryServices* services, LibrarySharingSource::ShelvesProvider shelves);
    void setBackend(NetServiceBackend* backend) { m_backend = backend; }

    void libraryManagedObjectContextObjectsDidSave(const ObjectChanges& changes) override;
    void invalidate() override;

    bool isSharing() const;
    LibrarySharingServer* server() const { return m_server.get(); }
    // The name published: this computer's address and the owner's first
    // name (the own card's, else the account's).
    QString serviceName() const;

private:
    void followPreference();
    void stop();
    // stop(), then waits for the workers of the sources let go: the
    // library is closing and its store must outlive them.
    void stopForClosing();

    LibraryServices* m_services = nullptr;
    LibrarySharingSource::ShelvesProvider m_shelves;
    NetServiceBackend* m_backend = nullptr;
    std::unique_ptr<LibrarySharingSource> m_source;
    std::unique_ptr<LibrarySharingServer> m_server;
    // Sources let go while their dump was being made: cancelled, and
    // deleted once their worker is done, so that turning sharing off never
    // waits for it.
    std::vector<std::unique_ptr<LibrarySharingSource>> m_retiring;
    QMetaObject::Connection m_observation;
};
