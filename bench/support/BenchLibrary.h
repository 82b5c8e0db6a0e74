#pragma once

// What the benchmarks share: a document that never asks the user
// anything, for a library context of their own, and the median of timings.

#include "LibraryServices.h"
#include "QULibraryManagedObjectContext.h"
#include "UndoManager.h"
#include "UserInterface.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <memory>
#include <vector>

namespace benchlibrary {

// No one to answer: the benchmarks never ask the user anything.
class SilentUserInterface : public UserInterface {
public:
    int alert(AlertStyle, const QString&, const QString&, const QStringList&) override { return 1; }
};

class BenchDocument : public LibraryServices {
public:
    UndoManager* undoManager() const override { return undo.get(); }
    QULibraryManagedObjectContext* libraryManagedObjectContext() const override { return context; }
    UserInterface* userInterface() const override { return ui.get(); }

    std::unique_ptr<UndoManager> undo = std::make_unique<UndoManager>();
    std::unique_ptr<SilentUserInterface> ui = std::make_unique<SilentUserInterface>();
    QULibraryManagedObjectContext* context = nullptr;
};

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Points HOME and the XDG folders at `folder` and the Qt platform at
// offscreen, before the application object is made, so a benchmark never
// touches the user's files or needs a display.
inline void isolateHome(const QString& folder)
{
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        qputenv(name, QFile::encodeName(folder));
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

inline double elapsedMilliseconds(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

}  // namespace benchlibrary
