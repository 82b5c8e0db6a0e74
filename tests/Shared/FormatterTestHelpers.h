#pragma once

// Helpers shared by the tests of the formatters, the folder watcher and
// the widget pieces (tests/Shared/ui includes this file too).

#include "LocalizedStrings.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace testhelpers {

// Runs the event loop until `done` holds; false when it did not within the
// limit, which only keeps a broken build from hanging.
inline bool spinUntil(const std::function<bool()>& done, int limitMs = 20000)
{
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// Adds the fixture tables and prefers `languages` for the life of the
// object, then goes back to the default languages.
class ScopedStringTables {
public:
    explicit ScopedStringTables(const QStringList& languages)
        : folder_(testsupport::dataPath(QStringLiteral("localisation")))
    {
        LocalizedStrings::addSearchPath(folder_);
        LocalizedStrings::setPreferredLanguages(languages);
    }
    ~ScopedStringTables()
    {
        LocalizedStrings::setPreferredLanguages({});
        LocalizedStrings::removeSearchPath(folder_);
    }
    ScopedStringTables(const ScopedStringTables&) = delete;
    ScopedStringTables& operator=(const ScopedStringTables&) = delete;

private:
    QString folder_;
};

}  // namespace testhelpers
