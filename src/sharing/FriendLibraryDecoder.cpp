/*
 * Runs the dump reader on a worker and hands its result and error together to the callback.
 */
#include "FriendLibraryDecoder.h"

#include "SharingProtocol.h"

namespace FriendLibraryDecoder {

QUReadOnlySharedLibraryReader::Limits limits()
{
    QUReadOnlySharedLibraryReader::Limits bounds;
    // The other limits keep the reader's defaults.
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
    onWorker<Outcome>(
        context,
        [dump] {
            Outcome outcome;
            outcome.dump = QUReadOnlySharedLibraryReader::readDump(dump, limits(), &outcome.error);
            return outcome;
        },
        [done = std::move(done)](Outcome outcome) { done(std::move(outcome.dump), outcome.error); });
}

}  // namespace FriendLibraryDecoder
