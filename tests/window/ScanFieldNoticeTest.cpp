#include "Error.h"
#include "QUMediaDataFetcherManagedObject.h"
#include "ScanFieldNotice.h"
#include "UrlError.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace {

const QString Number = QStringLiteral("9780306406157");
const QString Waits = QStringLiteral(" It waits in Window \u25B8 Activity to be tried again.");
const QString NotReached = Number
    + QStringLiteral(" could not be looked up: the catalogue could not be reached (is this computer offline?).") + Waits;

QString ownReason(const QString& reason)
{
    return Number + QStringLiteral(" could not be looked up: ") + reason + Waits;
}

Error urlError(UrlError::Code code)
{
    return UrlError::make(code, QUrl(QStringLiteral("http://127.0.0.1:9/lookup")));
}

}  // namespace

// What the window says under the Number field when a lookup ends without
// an item: the question whether the computer is offline only when the
// catalogue was never reached; a catalogue that answered wrongly or could
// not be trusted is named by its own reason, in a sentence that ends once.
TEST(ScanFieldNotice, AFailedLookupIsToldInPlainWordsByWhatWentWrong)
{
    const struct {
        const char* name;
        Error error;
        QString said;
    } cases[] = {
        {"nothing found", Error::make(QUMediaDataFetcherLocalErrorDomain, 1, QStringLiteral("No results found.")),
         QStringLiteral("Nothing was found for 9780306406157. Check the number, or add the item by hand.")},
        {"offline", urlError(UrlError::NotConnectedToInternet), NotReached},
        {"no such host", urlError(UrlError::CannotFindHost), NotReached},
        {"refused", urlError(UrlError::CannotConnectToHost), NotReached},
        {"timed out", urlError(UrlError::TimedOut), NotReached},
        {"connection lost", urlError(UrlError::NetworkConnectionLost), NotReached},
        {"unreadable answer", urlError(UrlError::BadServerResponse),
         ownReason(QStringLiteral("The server sent an answer that could not be understood."))},
        {"untrusted certificate", urlError(UrlError::ServerCertificateUntrusted),
         ownReason(QStringLiteral("The server\u2019s certificate is not trusted."))},
        {"too large", urlError(UrlError::DataLengthExceedsMaximum),
         ownReason(QStringLiteral("The answer is larger than the maximum allowed size."))},
        {"another code of the local domain",
         Error::make(QUMediaDataFetcherLocalErrorDomain, 2, QStringLiteral("The lookup was stopped")),
         ownReason(QStringLiteral("The lookup was stopped."))},
        {"a reason without its full stop",
         Error::make(QStringLiteral("Catalogue"), 7, QStringLiteral("  The catalogue refused the request  ")),
         ownReason(QStringLiteral("The catalogue refused the request."))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScanFieldNotice::messageForFailedLookup(Number, c.error).toStdString(), c.said.toStdString());
    }
}
