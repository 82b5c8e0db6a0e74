#include "FriendLibraryDecoder.h"

#include "SharingProtocol.h"

#include <QFutureWatcher>
#include <QtConcurrent>

namespace FriendLibraryDecoder {

QUReadOnlySharedLibraryReader::Limits limits()
{
    QUReadOnlySharedLibraryReader::Limits bounds;
    bounds.compressedBytes = SharingProtocol::MaximumLibraryAnswerBytes;
    return bounds;
}

void decode(const QByteArray& dump, QObject* context, std::function<void(Result dump, Error error)> done)
{
    struct Outcome
    {
        Result dump;
        Error error;
    };
    auto* watcher = new QFutureWatcher<Outcome>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)] {
        Outcome outcome = watcher->result();
        watcher->deleteLater();
        done(std::move(outcome.dump), outcome.error);
    });
    watcher->setFuture(QtConcurrent::run([dump] {
        Outcome outcome;
        outcome.dump = QUReadOnlySharedLibraryReader::readDump(dump, limits(), &outcome.error);
        return outcome;
    }));
}

}  // namespace FriendLibraryDecoder
