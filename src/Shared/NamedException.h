#pragma once

#include <QString>

#include <stdexcept>

// A programming error raised by the shared utilities: a broken invariant of
// our own code (a bad fixed pattern, a malformed four-character code, a
// compression library refusing valid parameters). It carries a name that
// tells the kind of failure and a human-readable reason.
class NamedException : public std::logic_error {
public:
    NamedException(const QString& name, const QString& reason);

    const QString& name() const noexcept { return name_; }
    const QString& reason() const noexcept { return reason_; }

private:
    QString name_;
    QString reason_;
};
