#pragma once

#include "SharedLibrarySource.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class LibraryServices;
class QUShelf;

// The owner's library as the sharing server answers from it. The dump of
// the shelves fit for publishing is made once per save, on a worker from
// what the library file holds (the shelves are taken on the main thread),
// and served from that copy until the next save; private items are never
// in it. A cover is the item's stored picture. A chat request is put to the
// owner as an alert on a later turn of the event loop, and the address
// given is the owner's card's instant-messaging address.
class LibrarySharingSource : public QObject, public SharedLibrarySource
{
    Q_OBJECT
public:
    using ShelvesProvider = std::function<QList<QUShelf*>()>;

    LibrarySharingSource(LibraryServices& services, ShelvesProvider shelves, QObject* parent = nullptr);
    ~LibrarySharingSource() override;

    // The library was saved: the next request gets a new dump.
    void libraryDidSave();

    // A dump is being made on a worker, which reads the library's store.
    bool isBuilding() const { return bool(m_building); }
    // Asks the dump being made to stop soon; whoever waits for it gets
    // nothing. Returns at once.
    void cancelBuilding();
    // Blocks until the worker is done: only for a library about to close,
    // whose store must outlive the worker (after cancelBuilding(), a short
    // wait).
    void waitForBuilding();

    void dump(std::function<void(std::optional<QByteArray>)> answer) override;
    std::optional<QByteArray> coverImageData(const QString& uuidString) override;
    void askToChat(const QString& requester, const QHostAddress& peer,
                   std::function<void(std::optional<QString>)> answer) override;

    // How many dumps were made, for tests of the cache.
    int dumpsMade() const { return m_dumpsMade; }

signals:
    // No dump is being made any more.
    void buildingEnded();

private:
    struct Build;

    LibraryServices& m_services;
    ShelvesProvider m_shelves;
    quint64 m_generation = 0;
    std::optional<QByteArray> m_cached;
    quint64 m_cachedGeneration = 0;
    std::shared_ptr<Build> m_building;
    int m_dumpsMade = 0;
};
