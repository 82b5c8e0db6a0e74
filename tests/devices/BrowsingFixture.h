#pragma once

#include "FakeNetServiceBackend.h"
#include "PhoneBrowser.h"
#include "PhonePairings.h"
#include "UserDefaults.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

// A phone browser on the stand-in DNS-SD, with preferences and pairings of
// its own; `prepare` runs before it starts (to follow its signals).
class BrowsingFixture : public ::testing::Test
{
protected:
    void startBrowsing(const std::function<void(PhoneBrowser&)>& prepare = {})
    {
        defaults = std::make_unique<UserDefaults>(folder.filePath(QStringLiteral("defaults.plist")));
        pairings = std::make_unique<PhonePairings>(defaults.get());
        browser = std::make_unique<PhoneBrowser>(*pairings, defaults.get());
        browser->setBackend(&backend);
        if (prepare)
            prepare(*browser);
        browser->start();
    }

    QTemporaryDir folder;
    FakeNetServiceBackend backend;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<PhonePairings> pairings;
    std::unique_ptr<PhoneBrowser> browser;
};
