#pragma once

#include <QDebug>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <iosfwd>
#include <optional>

// An error the user may have to see: a domain, a code and a map of
// details. Cheap to copy (the map is implicitly shared). A default
// constructed Error is "null" and means "no error".
//
// The key and domain strings are the ones stored files and peers carry,
// so they keep their historical spelling.
class Error {
public:
    static inline const QString LocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
    static inline const QString LocalizedFailureReasonErrorKey = QStringLiteral("NSLocalizedFailureReason");
    static inline const QString LocalizedRecoverySuggestionErrorKey = QStringLiteral("NSLocalizedRecoverySuggestion");
    static inline const QString UnderlyingErrorKey = QStringLiteral("NSUnderlyingError");
    static inline const QString FilePathErrorKey = QStringLiteral("NSFilePath");

    static inline const QString CocoaErrorDomain = QStringLiteral("NSCocoaErrorDomain");
    static inline const QString POSIXErrorDomain = QStringLiteral("NSPOSIXErrorDomain");

    // Codes in CocoaErrorDomain used by our platform layers.
    enum CocoaCode : qint64 {
        FileNoSuchFileError = 4,
        FileReadUnknownError = 256,
        FileReadNoPermissionError = 257,
        FileReadCorruptFileError = 259,
        FileReadNoSuchFileError = 260,
        FileReadTooLargeError = 263,
        FileWriteUnknownError = 512,
        FileWriteNoPermissionError = 513,
        FileWriteOutOfSpaceError = 640,
        KeyValueValidationError = 1024,
        UserCancelledError = 3072,
        PropertyListReadCorruptError = 3840,
        PropertyListWriteInvalidError = 3852,
    };

    Error() = default;
    Error(QString domain, qint64 code, QVariantMap userInfo = {});

    // An error with the usual texts filled in (empty texts are left out).
    static Error make(const QString& domain, qint64 code, const QString& description, const QString& failureReason = {},
                      const QString& recoverySuggestion = {});

    // An error in POSIXErrorDomain for `errnoValue`; the system's text for it
    // becomes the failure reason. `path`, when given, is kept under
    // FilePathErrorKey.
    static Error posix(int errnoValue, const QString& description = {}, const QString& path = {});

    bool isNull() const { return domain_.isEmpty() && code_ == 0 && userInfo_.isEmpty(); }
    explicit operator bool() const { return !isNull(); }

    const QString& domain() const { return domain_; }
    qint64 code() const { return code_; }
    const QVariantMap& userInfo() const { return userInfo_; }

    // Never empty for a non-null error: falls back on a generic sentence
    // naming the domain and code (and the failure reason when there is one).
    QString localizedDescription() const;
    QString localizedFailureReason() const;
    QString localizedRecoverySuggestion() const;
    std::optional<Error> underlyingError() const;

    void setUserInfoValue(const QString& key, const QVariant& value);
    void setUnderlyingError(const Error& underlying);
    Error withUnderlyingError(const Error& underlying) const;

    // One line for test failures and diagnostics:
    // "domain code: description (reason) [path] [underlying: ...]".
    QString toString() const;

    // One line in plain English for log lines: the description, the failure
    // reason when it adds to it, the file, and the underlying error's own
    // plain description. The domain and code appear only where nothing else
    // describes the error.
    QString plainDescription() const;

    friend bool operator==(const Error& a, const Error& b);
    friend bool operator!=(const Error& a, const Error& b) { return !(a == b); }

private:
    QString domain_;
    qint64 code_ = 0;
    QVariantMap userInfo_;
};

Q_DECLARE_METATYPE(Error)

// Writes the plain description: what a log line shows of an error.
QDebug operator<<(QDebug debug, const Error& error);
std::ostream& operator<<(std::ostream& stream, const Error& error);
