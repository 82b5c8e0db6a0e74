/*
 * Opens the library, asks it for one item's cover and turns the problem it recorded into either
 * bytes or an Error. The library object is local, so each call opens the file afresh.
 */
#include "StoredCover.h"

#include "ErrorOut.h"

#include <QFile>

namespace StoredCover {

QByteArray imageData(const QString& databasePath, const QString& uuidString, Error* error)
{
    ReadOnlyLibrary library;
    std::string bytes;
    if (library.open(QFile::encodeName(databasePath).toStdString()))
        bytes = library.coverImageData(uuidString.toStdString());
    // Looked at after both steps, so a failed open and a failed query end up here alike. Empty
    // bytes are not a failure by themselves: with no problem recorded they are returned as they
    // are and error stays untouched.
    switch (library.problem()) {
    case ReadOnlyLibrary::Problem::None:
        return QByteArray::fromStdString(bytes);
    case ReadOnlyLibrary::Problem::NoLibrary:
        setErrorOut(error, Error::make(Error::CocoaErrorDomain, Error::FileReadNoSuchFileError,
                                       QStringLiteral("No Quindle Library 2 File"),
                                       QString::fromStdString(library.reason())));
        break;
    case ReadOnlyLibrary::Problem::Damaged:
    case ReadOnlyLibrary::Problem::Unreadable:
        setErrorOut(error, Error::make(Error::CocoaErrorDomain,
                                       library.problem() == ReadOnlyLibrary::Problem::Damaged
                                           ? Error::FileReadCorruptFileError
                                           : Error::FileReadUnknownError,
                                       QStringLiteral("The library could not be read."),
                                       QString::fromStdString(library.reason())));
        break;
    }
    return {};
}

}  // namespace StoredCover
