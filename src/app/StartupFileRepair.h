#pragma once

#include "QUFileRepairWindowController.h"

#include <QString>
#include <Qt>

#include <functional>

class UserInterface;

// The repair offered at launch: while Shift is held as the application
// starts, the user is asked whether to repair the library file, and the
// repair runs in its own window before the library opens.
class StartupFileRepair {
public:
    using KeyboardModifiersQuery = std::function<Qt::KeyboardModifiers()>;
    using RepairRunner = std::function<QUFileRepairWindowController::Outcome(const QString& librarySQLFilePath)>;

    StartupFileRepair();

    // Where the held keys are read (the keyboard's state at this moment by
    // default) and what runs the repair (the repair window by default).
    void setKeyboardModifiersQuery(KeyboardModifiersQuery query) { modifiers_ = std::move(query); }
    void setRepairRunner(RepairRunner runner) { runner_ = std::move(runner); }
    // The same repair serves a library found damaged while the application
    // runs.
    const RepairRunner& repairRunner() const { return runner_; }

    // Asks when Shift is held, and repairs the file when the user begins
    // the repairs. True when the repair ran.
    bool offer(UserInterface* userInterface, const QString& librarySQLFilePath) const;

private:
    KeyboardModifiersQuery modifiers_;
    RepairRunner runner_;
};
