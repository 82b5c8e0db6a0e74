#pragma once

#include "UserInterface.h"

#include <functional>

// Runs `work` on a worker under the heads-up progress panel and returns
// once it is done, keeping the event loop turning meanwhile so windows
// stay painted. Without an application or an interface the work runs
// right here.
void runWorkShowingProgress(UserInterface* userInterface, const UserInterface::ProgressPanel& panel,
                            const std::function<void()>& work);
