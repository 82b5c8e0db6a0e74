/*
 * Turns a mail message into a command line for an external mail helper, runs it, and translates
 * the result into an error a user can read. Both ways of sending go through prepare, which checks
 * everything before it touches the disk and then builds the argument list. The blocking way waits
 * on the process itself, while the asynchronous one answers from signals and a timer. Attachments
 * in temporary folders are copied first, and old copies are cleared in passing. A mailto: URL can
 * be built from the same message without running anything.
 */
#include "MailComposer.h"

#include "LocalizedStrings.h"
#include "RunFolder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// stagedAttachment creates folders with this prefix and removeOldStagingFolders finds them by it,
// so both must keep using the same one.
const QString StagingPrefix = QStringLiteral("ql-mail-");
constexpr qint64 StagingLifetimeSeconds = qint64{24} * 60 * 60;

Error mailError(qint64 code, const QString& description, const QString& reason = {})
{
    return Error::make(MailComposer::ErrorDomain, code, description, reason);
}

// A file the caller may remove once the mail is handed over: one in the
// system's temporary folder, or in a run's folder for temporaries.
bool isInTemporaryFolder(const QString& path)
{
    // The canonical path resolves symbolic links, so a link is judged by where its target lives.
    // It is empty for a file that does not exist, and the answer is then false.
    const QString file = QFileInfo(path).canonicalFilePath();
    for (const QString& folder : {QDir::tempPath(), RunFolder::baseDirectory()}) {
        const QString temp = QDir(folder).canonicalPath();
        // An empty folder path must be skipped, because adding the slash would give "/" and match
        // every absolute path. The slash itself keeps /tmp-old/a.pdf from counting as a file in
        // /tmp.
        if (!temp.isEmpty() && file.startsWith(temp + u'/'))
            return true;
    }
    return false;
}

void removeOldStagingFolders()
{
    const QDir temp(QDir::tempPath());
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-StagingLifetimeSeconds);
    for (const QFileInfo& info : temp.entryInfoList({StagingPrefix + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        // The temporary folder may be shared, so only folders with the same owner as the home
        // directory are removed. With a lifetime of 86400 seconds, a folder changed 23 hours ago
        // stays and one changed 25 hours ago goes.
        if (info.lastModified().toUTC() < cutoff && info.ownerId() == QFileInfo(QDir::homePath()).ownerId())
            QDir(info.absoluteFilePath()).removeRecursively();
    }
}

// The path to hand over for `path`: the file itself, or a copy in a private
// folder when the caller's file is a temporary one.
QString stagedAttachment(const QString& path, Error* error)
{
    // An absolute path starts with a slash, so a file called "-x" cannot be read as an option, and
    // the helper's working directory does not matter.
    if (!isInTemporaryFolder(path))
        return QFileInfo(path).absoluteFilePath();
    // Each attachment gets a folder of its own, so two files with the same name do not collide and
    // both keep that name.
    QTemporaryDir dir(QDir(QDir::tempPath()).filePath(StagingPrefix + QStringLiteral("XXXXXX")));
    if (!dir.isValid()) {
        if (error) {
            *error = mailError(MailComposer::MissingAttachmentError,
                               QULocalizedString("The attachment could not be prepared."), dir.errorString());
        }
        return {};
    }
    // Without this the destructor would delete the copy when the function returns, before the mail
    // program has read it.
    dir.setAutoRemove(false);
    const QString copy = dir.filePath(QFileInfo(path).fileName());
    if (!QFile::copy(path, copy)) {
        if (error) {
            *error = mailError(MailComposer::MissingAttachmentError,
                               QULocalizedString("The attachment could not be prepared."), path);
        }
        // Automatic removal is already off, so a failed copy has to clear its folder by hand.
        QDir(dir.path()).removeRecursively();
        return {};
    }
    return copy;
}

// Trims in the same way as the check in prepare, so the text that was checked is the text that is
// passed on.
QStringList addressesOf(const QList<MailRecipient>& recipients)
{
    QStringList addresses;
    for (const MailRecipient& recipient : recipients)
        addresses.append(recipient.address.trimmed());
    return addresses;
}

}  // namespace

MailComposer::MailComposer(const QString& program) : program_(program) { }

bool MailComposer::isAcceptableAddress(const QString& address)
{
    // The first character has its own class, which also excludes "-". Because "@" is excluded on
    // both sides, "a@b@c" fails, while a host without a dot passes. The Unicode option makes \s
    // cover blanks beyond ASCII.
    static const QRegularExpression acceptable(
        QStringLiteral(
            "^[^\\s<>()\\[\\],;:\"?&=\\\\@%-][^\\s<>()\\[\\],;:\"?&=\\\\@%]*@[^\\s<>()\\[\\],;:\"?&=\\\\@%/]+$"),
        QRegularExpression::UseUnicodePropertiesOption);
    // Invisible format characters are not matched by \s, and "$" would accept a line feed at the
    // very end, so both kinds are refused here.
    for (const QChar c : address) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return false;
    }
    return acceptable.match(address).hasMatch();
}

QString MailComposer::percentEscapedForUrl(const QString& text)
{
    // Escaping works on UTF-8 bytes, so "é" becomes %C3%A9 and "&" becomes %26. The result is pure
    // ASCII, which makes the Latin-1 conversion lossless.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding("!*()"));
}

QUrl MailComposer::mailtoUrl(const MailMessage& message)
{
    QStringList to;
    for (const QString& address : addressesOf(message.to))
        to.append(percentEscapedForUrl(address));
    QStringList query;
    // Empty fields are left out. The value is escaped as a whole, so the commas between cc
    // addresses become %2C, while those between the "to" addresses stay literal because each of
    // these is escaped alone.
    const auto addField = [&](const char* name, const QString& value) {
        if (!value.isEmpty())
            query.append(QString::fromLatin1(name) + u'=' + percentEscapedForUrl(value));
    };
    addField("cc", addressesOf(message.cc).join(u','));
    addField("bcc", addressesOf(message.bcc).join(u','));
    addField("subject", message.subject);
    QString body = message.body;
    // Existing CRLF pairs are reduced to LF first, otherwise the next replacement would turn them
    // into CR CR LF. "a\r\nb\n" becomes "a\nb\n" and then "a\r\nb\r\n".
    body.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    body.replace(u'\n', QLatin1String("\r\n"));  // line ends in a mailto: body are CRLF
    addField("body", body);
    QString text = QStringLiteral("mailto:") + to.join(u',');
    if (!query.isEmpty())
        text += u'?' + query.join(u'&');
    return QUrl::fromEncoded(text.toLatin1(), QUrl::StrictMode);
}

// Returns false at the first problem, filling `error` if one was given. `arguments` is written
// only on success, whereas `program` may already be set when a later step fails.
bool MailComposer::prepare(const MailMessage& message, QString* program, QStringList* arguments, Error* error) const
{
    for (const QList<MailRecipient>* list : {&message.to, &message.cc, &message.bcc}) {
        for (const MailRecipient& recipient : *list) {
            if (!isAcceptableAddress(recipient.address.trimmed())) {
                if (error) {
                    *error = mailError(InvalidRecipientError,
                                       QULocalizedString("The recipient’s address is not valid."), recipient.address);
                }
                return false;
            }
        }
    }
    for (const QString& path : message.attachmentPaths) {
        const QFileInfo info(path);
        if (!info.isFile() || !info.isReadable()) {
            if (error) {
                *error =
                    mailError(MissingAttachmentError, QULocalizedString("An attachment could not be found."), path);
                error->setUserInfoValue(Error::FilePathErrorKey, path);
            }
            return false;
        }
    }

    *program = program_.contains(u'/') ? program_ : QStandardPaths::findExecutable(program_);
    // Empty means the name was not found on PATH. A program given with a slash is not checked
    // here, so a wrong path shows up only when the process fails to start.
    if (program->isEmpty()) {
        if (error) {
            *error = noMailProgramError();
        }
        return false;
    }

    // The disk is changed only from here on, after all the checks have passed.
    removeOldStagingFolders();
    QStringList args{QStringLiteral("--utf8")};
    for (const QString& address : addressesOf(message.cc))
        args << QStringLiteral("--cc") << address;
    for (const QString& address : addressesOf(message.bcc))
        args << QStringLiteral("--bcc") << address;
    if (!message.subject.isEmpty())
        args << QStringLiteral("--subject") << message.subject;
    if (!message.body.isEmpty())
        args << QStringLiteral("--body") << message.body;
    for (const QString& path : message.attachmentPaths) {
        const QString staged = stagedAttachment(path, error);
        if (staged.isEmpty())
            return false;
        args << QStringLiteral("--attach") << staged;
    }
    // The main recipients go last as bare arguments. No option name stands before them, so they
    // rely on isAcceptableAddress having refused a leading "-".
    args += addressesOf(message.to);
    *arguments = args;
    return true;
}

Error MailComposer::errorForExitCode(int exitCode, const QByteArray& errorOutput)
{
    // What the helper printed (a dozen lines of browsers it tried) is for
    // the log; the user reads one plain sentence.
    const QString output = QString::fromLocal8Bit(errorOutput).trimmed();
    if (!output.isEmpty())
        qWarning().noquote() << QStringLiteral("xdg-email ended with %1: %2").arg(exitCode).arg(output);
    // Codes 2 and 5 both concern the file to attach and share one error. Any code not listed, such
    // as 1, is reported as a failed hand-over.
    switch (exitCode) {
    case 2:
    case 5:
        return mailError(MissingAttachmentError, QULocalizedString("An attachment could not be read."),
                         QULocalizedString("The file to attach is missing or cannot be read."));
    case 3:
    case 4:
        // 4: the desktop found nothing that opens a "mailto:" address.
        return noMailProgramError();
    default:
        return mailError(HandOverFailedError, QULocalizedString("The message could not be handed to the mail program."),
                         QULocalizedString("The mail program refused it."));
    }
}

Error MailComposer::noMailProgramError()
{
    return mailError(NoMailProgramError, QULocalizedString("No mail program is set up on this computer."),
                     QULocalizedString("Install one, or choose one for e-mail in your desktop's default "
                                       "applications, and try again."));
}

bool MailComposer::compose(const MailMessage& message, Error* error) const
{
    QString program;
    QStringList arguments;
    if (!prepare(message, &program, &arguments, error))
        return false;
    auto* process = new QProcess();
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // With an empty standard input the helper cannot sit waiting for someone to type.
    process->setStandardInputFile(QProcess::nullDevice());
    process->start(program, arguments);
    if (!process->waitForStarted()) {
        if (error) {
            *error = noMailProgramError();
        }
        delete process;
        return false;
    }
    if (!process->waitForFinished(handOverWaitMs_)) {
        // Still running: the mail program has the message and xdg-email
        // waits for it to quit. Leave it be and forget it when it ends.
        // (Deleting the object would kill the program.)
        QCoreApplication* application = QCoreApplication::instance();
        // A parent must live in the same thread as its child, and deleteLater needs an event loop,
        // so this is done only on the application's thread.
        if (application && application->thread() == QThread::currentThread()) {
            process->setParent(application);
            QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        }
        return true;
    }
    // The exit code means something only after a normal exit, so a crash gets its own message
    // below.
    const bool ok = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    if (!ok && error) {
        *error = process->exitStatus() == QProcess::NormalExit
            ? errorForExitCode(process->exitCode(), process->readAllStandardError())
            : mailError(HandOverFailedError, QULocalizedString("The message could not be handed to the mail program."),
                        QULocalizedString("The mail program stopped before it took it."));
    }
    delete process;
    return ok;
}

void MailComposer::composeAsync(const MailMessage& message, QObject* context, const Completion& completion) const
{
    QPointer<QObject> guard(context);
    // The handlers below each hold a copy of `finish`. The flag is shared through the pointer,
    // since a plain bool would give every copy its own and allow several answers.
    auto answered = std::make_shared<bool>(false);
    auto finish = [guard, answered, completion](bool ok, const Error& error) {
        if (*answered)
            return;
        *answered = true;
        // Runs directly when the context lives in the current thread and is queued to its thread
        // otherwise.
        if (guard)
            QMetaObject::invokeMethod(guard.data(), [completion, ok, error] { completion(ok, error); });
    };

    QString program;
    QStringList arguments;
    Error error;
    if (!prepare(message, &program, &arguments, &error)) {
        // Answer from the event loop, as every other outcome does.
        if (guard)
            QMetaObject::invokeMethod(
                guard.data(), [finish, error] { finish(false, error); }, Qt::QueuedConnection);
        return;
    }
    // Owned by the application and not by the context, so the mail program is not killed when the
    // context goes away.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process,
                     [process, finish](int exitCode, QProcess::ExitStatus status) {
                         if (status == QProcess::NormalExit && exitCode == 0)
                             finish(true, Error());
                         else if (status == QProcess::NormalExit)
                             finish(false, errorForExitCode(exitCode, process->readAllStandardError()));
                         else
                             finish(false,
                                    mailError(HandOverFailedError,
                                              QULocalizedString("The message could not be handed to the mail program."),
                                              QULocalizedString("The mail program stopped before it took it.")));
                         process->deleteLater();
                     });
    // A process that fails to start never emits finished, so it is answered and deleted here. A
    // crash does emit finished and is left to the handler above.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError failure) {
        if (failure == QProcess::FailedToStart) {
            finish(false, noMailProgramError());
            process->deleteLater();
        }
    });
    // Using the process as context drops the timer once the process is deleted. If the helper ends
    // with code 4 after 20 seconds and the wait is 15, the caller has already been told true and
    // the later result is ignored.
    QTimer::singleShot(handOverWaitMs_, process, [finish] { finish(true, Error()); });
    // Started last, because a failure may be signalled from within start and the handlers must be
    // connected by then.
    process->start(program, arguments);
}
