/*
 * Builds errors, derives their texts and compares them. The details live in one map under fixed
 * keys, and the text getters read that map when asked, falling back from description to failure
 * reason to domain and code. An underlying error is stored in the same map as a value, so printing
 * and comparing recurse down the chain. Both one-line forms share a helper that appends the
 * details, and the stream operators print one form each.
 */
#include "Error.h"

#include "LocalizedStrings.h"

#include <cstring>
#include <ostream>

namespace {

QString systemErrorText(int errnoValue)
{
    char buffer[256] = {};
    // The GNU strerror_r returns either the buffer or a static string.
    const char* text = strerror_r(errnoValue, buffer, sizeof buffer);
    // The returned pointer is used, not the buffer, because the GNU function may leave the buffer
    // untouched.
    return QString::fromLocal8Bit(text ? text : buffer);
}

}  // namespace

Error::Error(QString domain, qint64 code, QVariantMap userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo))
{
}

Error Error::make(const QString& domain, qint64 code, const QString& description, const QString& failureReason,
                  const QString& recoverySuggestion)
{
    QVariantMap info;
    // Empty texts get no key, so the size of the map, which equality compares, counts just the
    // texts that were given.
    if (!description.isEmpty())
        info.insert(LocalizedDescriptionKey, description);
    if (!failureReason.isEmpty())
        info.insert(LocalizedFailureReasonErrorKey, failureReason);
    if (!recoverySuggestion.isEmpty())
        info.insert(LocalizedRecoverySuggestionErrorKey, recoverySuggestion);
    return Error(domain, code, info);
}

Error Error::posix(int errnoValue, const QString& description, const QString& path)
{
    // An empty description is left out by make(), and the system's text then shows through the
    // fallback in localizedDescription().
    Error error = make(POSIXErrorDomain, errnoValue, description, systemErrorText(errnoValue));
    if (!path.isEmpty())
        error.setUserInfoValue(FilePathErrorKey, path);
    return error;
}

QString Error::localizedDescription() const
{
    const QString description = userInfo_.value(LocalizedDescriptionKey).toString();
    if (!description.isEmpty())
        return description;
    if (isNull())
        return {};
    const QString reason = localizedFailureReason();
    if (!reason.isEmpty())
        return QULocalizedString("The operation couldn\u2019t be completed. %1").arg(reason);
    // Domain "X" with code 5 and no texts ends in "(X error 5.)".
    return QULocalizedString("The operation couldn\u2019t be completed. (%1 error %2.)").arg(domain_).arg(code_);
}

QString Error::localizedFailureReason() const
{
    return userInfo_.value(LocalizedFailureReasonErrorKey).toString();
}

QString Error::localizedRecoverySuggestion() const
{
    return userInfo_.value(LocalizedRecoverySuggestionErrorKey).toString();
}

std::optional<Error> Error::underlyingError() const
{
    const QVariant value = userInfo_.value(UnderlyingErrorKey);
    // A missing key yields an invalid variant, whose type does not match, so it ends as nullopt
    // just like a value of another type.
    if (value.metaType() == QMetaType::fromType<Error>())
        return value.value<Error>();
    return std::nullopt;
}

void Error::setUserInfoValue(const QString& key, const QVariant& value)
{
    // An invalid variant removes the key, so isNull() and equality see the map as if it had never
    // been set.
    if (value.isValid())
        userInfo_.insert(key, value);
    else
        userInfo_.remove(key);
}

void Error::setUnderlyingError(const Error& underlying)
{
    // Null means "no error", so it clears the key; storing it would make underlyingError() report
    // a cause that is none.
    if (underlying.isNull())
        userInfo_.remove(UnderlyingErrorKey);
    else
        userInfo_.insert(UnderlyingErrorKey, QVariant::fromValue(underlying));
}

Error Error::withUnderlyingError(const Error& underlying) const
{
    // The map is implicitly shared and detaches on the write, so this error keeps its own details.
    Error copy = *this;
    copy.setUnderlyingError(underlying);
    return copy;
}

namespace {

// The description followed by what it does not already say: the failure
// reason, the file and the underlying error (written by `describe`).
QString withDetails(QString text, const Error& error, QString (Error::*describe)() const)
{
    const QString reason = error.localizedFailureReason();
    // The fallback description already contains the reason, so it is not repeated. For code 2 with
    // description "Cannot open" and path "/a", the plain form is "Cannot open (No such file or
    // directory) [/a]" where the system's texts are English.
    if (!reason.isEmpty() && !text.contains(reason))
        text += QStringLiteral(" (%1)").arg(reason);
    const QString path = error.userInfo().value(Error::FilePathErrorKey).toString();
    if (!path.isEmpty())
        text += QStringLiteral(" [%1]").arg(path);
    // The member pointer makes the underlying error print in the caller's form. The recursion ends
    // at the first error without an underlying one.
    if (const auto underlying = error.underlyingError())
        text += QStringLiteral(" [underlying: %1]").arg((*underlying.*describe)());
    return text;
}

}  // namespace

QString Error::toString() const
{
    if (isNull())
        return QStringLiteral("(no error)");
    return withDetails(QStringLiteral("%1 %2: %3").arg(domain_).arg(code_).arg(localizedDescription()), *this,
                       &Error::toString);
}

QString Error::plainDescription() const
{
    if (isNull())
        return QStringLiteral("(no error)");
    return withDetails(localizedDescription(), *this, &Error::plainDescription);
}

bool operator==(const Error& a, const Error& b)
{
    // With equal sizes, finding each key of one map in the other is enough; no second loop is
    // needed for extra keys.
    if (a.domain_ != b.domain_ || a.code_ != b.code_ || a.userInfo_.size() != b.userInfo_.size())
        return false;
    // QVariant cannot compare our own type, so underlying errors are
    // compared here and everything else by QVariant.
    for (auto it = a.userInfo_.cbegin(); it != a.userInfo_.cend(); ++it) {
        const auto other = b.userInfo_.constFind(it.key());
        if (other == b.userInfo_.cend())
            return false;
        const QMetaType errorType = QMetaType::fromType<Error>();
        if (it->metaType() == errorType || other->metaType() == errorType) {
            // The types are compared first, so value<Error>() is read just when both sides hold an
            // Error; the inequality then recurses into their maps.
            if (it->metaType() != other->metaType() || it->value<Error>() != other->value<Error>())
                return false;
        } else if (*it != *other) {
            return false;
        }
    }
    return true;
}

QDebug operator<<(QDebug debug, const Error& error)
{
    // Restores the caller's quoting and spacing settings on return, so the changes below affect
    // this error's text alone.
    QDebugStateSaver saver(debug);
    debug.noquote().nospace() << error.plainDescription();
    return debug;
}

std::ostream& operator<<(std::ostream& stream, const Error& error)
{
    return stream << error.toString().toStdString();
}
