#pragma once

#include "Error.h"
#include "MailMessage.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QProcess;

// Hands messages to the user's mail program through xdg-email, which opens
// a compose window with the recipients, subject, body and attachments
// filled in. The program runs with an argument vector, never through a
// shell, and every recipient is checked first, so no value can become an
// option of xdg-email.
//
// Attachments that live in the temporary folder are copied into a private
// folder of their own (keeping their names) before the hand-over: the mail
// program may read them long after the caller has removed its file. Those
// copies are removed a day later by a later hand-over.
class MailComposer {
public:
    static inline const QString ErrorDomain = QStringLiteral("MailComposerErrorDomain");
    enum ErrorCode : qint64 {
        InvalidRecipientError = 1,
        MissingAttachmentError = 2,
        NoMailProgramError = 3,
        HandOverFailedError = 4,
    };

    using Completion = std::function<void(bool handedOver, const Error& error)>;

    // `program` is looked up on PATH when it has no slash.
    explicit MailComposer(const QString& program = QStringLiteral("xdg-email"));

    // How long xdg-email may run before the hand-over counts as done: it
    // waits for some mail programs to quit, which says nothing about the
    // message. The program is left running.
    void setHandOverWaitMilliseconds(int milliseconds) { handOverWaitMs_ = milliseconds; }

    // Hands the message over and waits for xdg-email's answer. True when it
    // reported success; otherwise `error` says why.
    bool compose(const MailMessage& message, Error* error = nullptr) const;

    // The same without blocking: `completion` is called on `context`'s
    // thread once xdg-email answered (never when `context` is gone first).
    void composeAsync(const MailMessage& message, QObject* context, const Completion& completion) const;

    // A mailto: URL carrying the recipients, subject and body (not the
    // attachments), for opening when no mail program takes the message.
    static QUrl mailtoUrl(const MailMessage& message);

    // `text` percent-escaped as UTF-8 for use inside a URL: every character
    // but letters, digits and - . _ ~ ! * ( ) is escaped, "%" too.
    static QString percentEscapedForUrl(const QString& text);

    // True for an address we pass on: one "@" with text on both sides, no
    // blanks, control characters or characters that end an address or
    // start a query in a mailto: URL, and no leading "-".
    static bool isAcceptableAddress(const QString& address);

private:
    bool prepare(const MailMessage& message, QString* program, QStringList* arguments, Error* error) const;
    static Error errorForExitCode(int exitCode, const QByteArray& errorOutput);
    // No program takes mail: said in one plain sentence, with what to do.
    static Error noMailProgramError();

    QString program_;
    int handOverWaitMs_ = 15000;
};
