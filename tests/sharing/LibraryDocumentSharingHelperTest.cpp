/*
 * Checks that sharing follows the user preference: setting it publishes one service through a fake
 * network backend, clearing it withdraws the service, and a save in between must move the
 * last-updated stamp in the published TXT record forward. The helper is wired to the backend
 * before it gets the library, and it reacts to the preference without being called.
 */
#include "FakeNetServiceBackend.h"
#include "LibraryDocumentSharingHelper.h"
#include "LibrarySharingServer.h"
#include "SharedLibraryTestSupport.h"
#include "SharingProtocol.h"

#include <gtest/gtest.h>

using namespace sharedlibrarytest;
using testsupport::eventually;

namespace {

class LibraryDocumentSharing : public LibraryFixture
{
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        helper.setBackend(&backend);
        helper.setLibrary(&document, [] { return QList<QUShelf*>{}; });
    }
    void TearDown() override
    {
        // Before the base tear-down, while the document handed to the helper still exists.
        helper.invalidate();
        LibraryFixture::TearDown();
    }

    std::optional<FakeNetServiceBackend::Service> published() const
    {
        const auto services = backend.services();
        if (services.isEmpty())
            return std::nullopt;
        return services.first();
    }

    FakeNetServiceBackend backend;
    LibraryDocumentSharingHelper helper;
};

TEST_F(LibraryDocumentSharing, ThePreferencePublishesAndWithdrawsAndSavesRestamp)
{
    // Off by default: nothing published, no port.
    EXPECT_FALSE(helper.isSharing());
    EXPECT_FALSE(published().has_value());

    setMeCard("FN:Marie Curie\r\nN:Curie;Marie;;;\r\n");
    UserDefaults::standard().setBool(LibraryDocumentSharingHelper::SharingEnabledPreference, true);
    ASSERT_TRUE(helper.isSharing());
    ASSERT_TRUE(published().has_value());
    EXPECT_TRUE(published()->instance.name.endsWith(QStringLiteral("@Marie")));
    EXPECT_EQ(published()->port, helper.server()->port());

    const double before = *SharingProtocol::lastUpdatedOfTxtRecord(published()->txtRecord);
    // Waits until the clock has passed the first stamp; a save within the same tick could give an
    // equal one and fail the strict comparison.
    ASSERT_TRUE(eventually([&] {
        return SharingProtocol::timeIntervalSinceReferenceDate(QDateTime::currentDateTimeUtc()) > before;
    }));
    medium(QStringLiteral("Dune"));
    save();
    helper.libraryManagedObjectContextObjectsDidSave({});
    EXPECT_GT(*SharingProtocol::lastUpdatedOfTxtRecord(published()->txtRecord), before);

    UserDefaults::standard().setBool(LibraryDocumentSharingHelper::SharingEnabledPreference, false);
    EXPECT_FALSE(helper.isSharing());
    EXPECT_FALSE(published().has_value());
}

}  // namespace
