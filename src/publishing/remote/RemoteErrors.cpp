/*
 * Turns numeric failure codes into translated sentences and packs them into Error objects. A
 * caller picks the sentence with one of the message functions, then hands it to make, which sets
 * it inside the sentence for the activity that failed. HTTP statuses are mostly translated into
 * FTP reply codes first, so both protocols share the same wording.
 */
#include "RemoteErrors.h"

#include <QCoreApplication>

namespace RemoteErrors {

namespace {

// The context must match the one in the translation files, or the English source text is shown.
QString tr(const char* text)
{
    return QCoreApplication::translate("RemoteErrors", text);
}

}  // namespace

QString operationMessage(qint64 code)
{
    switch (code) {
    case EmptyListing:
        return tr("We contacted your FTP server but it didn't actually send us anything.");
    case NoConnection:
        return tr("We could not even create a pipe to your server, which is unusual.");
    case ConnectTimedOut:
        return tr("Your server didn't respond to us for too long when we tried to contact it, so we gave up.");
    case ReadStalled:
        return tr("We were reading data from your server but it stopped sending for a too long, so we gave up.");
    case WriteStalled:
        return tr("We were writing to your server and your server didn't listen to us for too long, so we gave up.");
    case InconsistentRequest:
        return tr("An internal coding error occurred [createDirectoryWithData].");
    default:
        return tr("Unknown error code %1.").arg(code);
    }
}

// The low-level name and text appear only in the default case. A caller that leaves them out, as
// httpMessage does, should pass a code that has its own case.
QString serverMessage(qint64 replyCode, const QString& lowLevelName, const QString& lowLevelText)
{
    switch (replyCode) {
    case 8:
        return tr("Your computer doesn't appear to be on the internet.");
    case 421:
        return tr("Your server is too busy right now.");
    case 425:
        return tr("We can't open a data connection to your server. This often means your firewall or its firewall is "
                  "being too agressive.");
    case 450:
    case 550:
        return tr("Your server couldn't find this file.");
    case 452:
    case 552:
        return tr("Your server is out of space.");
    case 530:
        return tr("Login failed.");
    case 553:
        return tr("Your server did not like this file's name.");
    default:
        return tr("Low-level error was \"%1\" [%2:%3]").arg(lowLevelName).arg(replyCode).arg(lowLevelText);
    }
}

QString httpMessage(qint64 status)
{
    switch (status) {
    case 401:
        return serverMessage(530);
    case 403:
        return tr("Your server does not let this account change this folder.");
    case 404:
    // WebDAV servers answer 409 when a parent folder is missing, so it shares the sentence for a
    // missing file.
    case 409:
        return serverMessage(550);
    case 413:
    case 507:
        return serverMessage(552);
    case 503:
        return serverMessage(421);
    default:
        return tr("Your server answered with the HTTP status %1.").arg(status);
    }
}

QString activityFormat(Activity activity)
{
    switch (activity) {
    case Activity::General:
        return QStringLiteral("%1");
    case Activity::DeleteFile:
        return tr("Deleting a file failed. %1");
    case Activity::ListDeep:
        return tr("Getting a deep directory listing failed. %1");
    case Activity::SendFile:
        return tr("Sending a file failed. %1");
    case Activity::ListFolder:
        return tr("Getting a directory listing failed. %1");
    case Activity::WriteTree:
        return tr("Writing the file tree failed. %1");
    }
    // Reached only for a value outside the enumerators; the switch has no default, so compilers
    // can warn when a new activity lacks a case.
    return QStringLiteral("%1");
}

// For example, reply code 530 while sending a file gives "Sending a file failed. Login failed."
// The URL is stored only when there is one, so an error without it has no such key.
Error make(const QString& domain, qint64 code, const QString& message, Activity activity, const QString& url)
{
    Error error(domain, code);
    error.setUserInfoValue(Error::LocalizedFailureReasonErrorKey, activityFormat(activity).arg(message));
    if (!url.isEmpty())
        error.setUserInfoValue(UrlKey, url);
    return error;
}

}  // namespace RemoteErrors
