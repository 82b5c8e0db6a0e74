#pragma once

// A library of its own for one input: a document opened in a folder of
// the input's scratch folder, which tells the user nothing (a recording
// user interface), and waiting on the event loop for what it does later.

#include "FuzzSupport.h"
#include "LibraryDocument.h"
#include "RecordingUserInterface.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <functional>
#include <memory>

namespace fuzzsupport {

class FuzzLibrary {
public:
    explicit FuzzLibrary(const QString& folder) : document(std::make_unique<LibraryDocument>(&userInterface))
    {
        document->setLibraryFolder(folder + QStringLiteral("/Library"));
        FUZZ_REQUIRE(document->open());
    }
    ~FuzzLibrary()
    {
        if (document->isOpen())
            document->close();
    }
    FuzzLibrary(const FuzzLibrary&) = delete;
    FuzzLibrary& operator=(const FuzzLibrary&) = delete;

    testsupport::RecordingUserInterface userInterface;
    std::unique_ptr<LibraryDocument> document;
};

// Runs the event loop until `done` holds, which an event must bring
// about; a hang is the fuzzer's to report.
inline void runEventsUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace fuzzsupport
