/*
 * Builds image errors by passing domain, code and texts on.
 */
#include "ImageIOError.h"

namespace ImageIOError {

Error make(Code code, const QString& description, const QString& reason)
{
    return Error::make(Domain, code, description, reason);
}

}  // namespace ImageIOError
