#include "LibraryURLHandlerCommand.h"

#include "DocumentLogging.h"
#include "LibraryExtras.h"
#include "SafeText.h"

#include <QDebug>
#include <QUrl>

void LibraryURLHandlerCommand::performDefaultImplementation(const QString& directParameter,
                                                            const QList<LibraryDocument*>& documents)
{
    if (directParameter.isEmpty())
        return;
    // A library URL names one number or UUID; one of thousands of
    // characters names no item, and a URL cut short would name another.
    if (directParameter.size() > SafeText::MaximumLength) {
        qCWarning(lcDocument).noquote() << "Not an address of the library, nothing opened:"
                                        << SafeText::capped(directParameter);
        return;
    }
    const QUrl url(directParameter);
    // A URL that names no item is not a document this application opens.
    if (LibraryExtras::openDocumentWithContentsOfURL(url, documents) == LibraryExtras::URLOpening::NotAnItemURL)
        qCDebug(lcDocument).noquote() << "Not an address of the library, nothing opened:" << directParameter;
}
