#pragma once

#include "Error.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <thread>

class Progress;

// SQLite's quick check of a library file, run after the library opened so
// that damage is found before a save fails on it. It runs on a worker
// thread of its own with its own read-only connection, so the first screen
// never waits for it, and stops at once when cancelled.
class LibraryQuickCheck : public QObject {
    Q_OBJECT

public:
    struct Result {
        enum class Outcome {
            Passed,
            Damaged,  // the check found damage, or SQLite called the file damaged
            Inconclusive,  // the check could not run (the file is busy, an I/O error): nothing is known
            Cancelled,
        };
        Outcome outcome = Outcome::Inconclusive;
        // What the check reported, one problem a line (at most a few).
        QStringList problems;
        Error error;

        bool isDamaged() const { return outcome == Outcome::Damaged; }
        // The problems, or the error, in one text for the user.
        QString description() const;
    };

    // Checks the file on this thread; `progress`, when given, is the
    // cancellation token.
    static Result check(const QString& path, const Progress* progress = nullptr);

    explicit LibraryQuickCheck(QObject* parent = nullptr);
    // Cancels a check still running and waits for it.
    ~LibraryQuickCheck() override;

    // Starts checking `path` on the worker; finished() follows on this
    // object's thread. A check still running is cancelled first.
    void start(const QString& path);
    // Stops the check and waits for the worker; finished() does not follow.
    void cancel();
    std::shared_ptr<Progress> progress() const { return progress_; }

signals:
    void finished(const LibraryQuickCheck::Result& result);

private:
    std::shared_ptr<Progress> progress_;
    std::thread thread_;
};
