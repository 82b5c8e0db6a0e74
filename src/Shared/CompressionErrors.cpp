/*
 * Builds the errors reported by the compression code, pairing a cause with a localized headline
 * chosen by direction. make() and posix() both take that headline from description(), and
 * limitExceeded() goes through make().
 */
#include "CompressionErrors.h"

#include "LocalizedStrings.h"

namespace CompressionErrors {
namespace {

QString description(Direction direction)
{
    return LocalizedStrings::localizedString(direction == Direction::Compressing
                                                 ? QStringLiteral("Compression failed")
                                                 : QStringLiteral("Decompression failed"));
}

}  // namespace

Error make(Direction direction, const QString& domain, qint64 code, const QString& reason)
{
    return Error::make(domain, code, description(direction), reason);
}

Error posix(Direction direction, int errnoValue, const QString& path)
{
    return Error::posix(errnoValue, description(direction), path);
}

// The direction is fixed because the cap applies to decompressed output; the cause is told by the
// reason text, not by the code.
Error limitExceeded(qint64 limit)
{
    return make(Direction::Decompressing, Error::CocoaErrorDomain, -1,
                QStringLiteral("The decompressed data is larger than the limit of %1 bytes").arg(limit));
}

}  // namespace CompressionErrors
