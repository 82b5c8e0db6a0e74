#pragma once

#include "Error.h"

#include <QString>

// Errors of image decoding and encoding.
namespace ImageIOError {

inline const QString Domain = QStringLiteral("QLImageIOErrorDomain");

enum Code : qint64 {
    NoData = 1,  // nothing to decode
    UnsupportedFormat,  // not an image we know how to read
    TooLarge,  // refused by the size or allocation limits
    Corrupt,  // the header or the data is damaged or truncated
    UnsupportedContent,  // a valid file using something we do not handle
    EncodingFailed,  // the encoder gave up
};

Error make(Code code, const QString& description, const QString& reason = {});

}  // namespace ImageIOError
