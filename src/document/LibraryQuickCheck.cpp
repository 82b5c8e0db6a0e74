/*
 * Runs SQLite's quick check on a file and sorts the result into passed, damaged, inconclusive or
 * cancelled. check() does the blocking work on the calling thread; start() runs it on a worker and
 * queues the result back to this object's thread. Both sides share one Progress, which cancel()
 * sets and the check polls. The thread and progress members have no lock, so start(), cancel() and
 * destruction belong on one thread.
 */
#include "LibraryQuickCheck.h"

#include "DocumentLogging.h"
#include "LocalizedStrings.h"
#include "Progress.h"
#include "SqliteDatabase.h"

#include <sqlite3.h>

namespace {

// Enough to say what is wrong; a badly damaged file reports thousands.
constexpr int MaximumProblems = 10;

}  // namespace

// Reported problems win over the error, and a specific failure reason wins over the general
// description. A passed check gives an empty string.
QString LibraryQuickCheck::Result::description() const
{
    if (!problems.isEmpty())
        return problems.join(QLatin1Char('\n'));
    return error
        ? error.localizedFailureReason().isEmpty() ? error.localizedDescription() : error.localizedFailureReason()
        : QString();
}

LibraryQuickCheck::Result LibraryQuickCheck::check(const QString& path, const Progress* progress)
{
    Result result;
    SqliteDatabase::OpenOptions options;
    // Read-only: checking must never change the file it looks at.
    options.access = SqliteDatabase::Access::ReadOnly;
    SqliteDatabase db;
    const auto failed = [&](const SqliteError& failure) {
        result.error = failure.toError(Error::CocoaErrorDomain, Error::FileReadCorruptFileError,
                                       QULocalizedString("The library file could not be checked."));
        // Cancelling makes the database call fail too, so it is asked about first; otherwise a
        // stopped check could count as Inconclusive.
        if (progress && progress->isCancelled())
            result.outcome = Result::Outcome::Cancelled;
        else
            result.outcome = failure.isCorruption() ? Result::Outcome::Damaged : Result::Outcome::Inconclusive;
        return result;
    };
    if (!db.open(path, options))
        return failed(db.lastError());
    QStringList rows;
    const bool ran = db.check(
        SqliteDatabase::Check::Quick,
        [&rows](const QString& row) {
            if (rows.size() < MaximumProblems)
                rows.append(row);
        },
        [progress] { return progress && progress->isCancelled(); });
    if (!ran)
        return failed(db.lastError());
    // A sound file yields exactly one row, "ok". Any other list, an empty one included, counts as
    // damage.
    if (rows == QStringList{QStringLiteral("ok")}) {
        result.outcome = Result::Outcome::Passed;
        return result;
    }
    result.outcome = Result::Outcome::Damaged;
    result.problems = rows;
    return result;
}

LibraryQuickCheck::LibraryQuickCheck(QObject* parent) : QObject(parent) { }

LibraryQuickCheck::~LibraryQuickCheck()
{
    cancel();
}

void LibraryQuickCheck::start(const QString& path)
{
    // This must come before both assignments: it has to reach the old worker's token, and
    // assigning to a std::thread that is still joinable ends the program.
    cancel();
    progress_ = Progress::create();
    progress_->setStatusText(QULocalizedString("Checking the library"));
    // The worker never outlives this object (its destructor waits for it),
    // and a result still queued when the object goes is dropped with it.
    thread_ = std::thread([this, path, progress = progress_] {
        // An exception leaves this default in place, so the receiver still gets finished(), with
        // Inconclusive.
        Result result;
        // Nothing leaves the worker but its result.
        try {
            result = check(path, progress.get());
        } catch (const std::exception& e) {
            qCWarning(lcDocument) << "The library check stopped:" << e.what();
        } catch (...) {
            qCWarning(lcDocument) << "The library check stopped";
        }
        if (progress->isCancelled())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, progress, result] {
                // Asked again because cancel() may run after the result was queued; joining the
                // worker does not take back a queued call.
                if (!progress->isCancelled())
                    emit finished(result);
            },
            Qt::QueuedConnection);
    });
}

void LibraryQuickCheck::cancel()
{
    // Cancelling first keeps the join short. After the join the thread is no longer joinable, so a
    // repeated call does not wait.
    if (progress_)
        progress_->cancel();
    if (thread_.joinable())
        thread_.join();
}
