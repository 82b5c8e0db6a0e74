/*
 * Checks that publishing choices live in the library file rather than only in memory. The one test
 * starts from a fresh library and its defaults, changes the settings while a spy counts the change
 * signals, then reads the file's metadata directly, without going through the settings object.
 * Shelves are stored as a list of identifiers, so the test ends by deleting a chosen shelf and by
 * clearing the folder, to see both fall back sensibly.
 */
#include "SharedLibraryTestSupport.h"

#include "PersistentStore.h"
#include "PublishingSettings.h"

#include <QSignalSpy>
#include <QStandardPaths>

using namespace sharedlibrarytest;

namespace {

using PublishingSettingsTest = LibraryFixture;

TEST_F(PublishingSettingsTest, SettingsTravelWithTheLibraryFileAndFallBackWhenMissing)
{
    PublishingSettings settings(context.get());
    EXPECT_TRUE(settings.publishEverything());
    EXPECT_TRUE(settings.publisherIdentifier().isEmpty());
    EXPECT_EQ(settings.publishingDirectory(), QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));

    QSignalSpy changes(&settings, &PublishingSettings::valueChanged);
    settings.setPublisherIdentifier(PublishingSettings::folderIdentifier);
    settings.setPublisherIdentifier(PublishingSettings::folderIdentifier);  // the same: nothing happens
    settings.setPublishEverything(false);
    settings.setPublishingDirectory(home.filePath(QStringLiteral("Sites")));
    settings.setDocumentValue(QStringLiteral("Cover Grid"), PublishingSettings::QUSelectedHTMLTemplateDocumentMetadataKey);
    // Five setter calls give four signals: identifier, everything flag, folder and template count
    // once each, and repeating the identifier adds none.
    EXPECT_EQ(changes.size(), 4);

    auto* attic = userShelf(QStringLiteral("Attic"), {});
    auto* cellar = userShelf(QStringLiteral("Cellar"), {});
    auto* office = userShelf(QStringLiteral("Office"), {});
    save();
    // No save follows before the file is read, so this call itself has to bring the list into the
    // file. The order given here, Cellar, Attic, Office, is the one checked after the deletion.
    settings.setShelvesToPublish({cellar, attic, office});

    // They are in the file itself.
    const std::optional<QVariantMap> stored = PersistentStore::metadataForFile(path);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value(PublishingSettings::publisherIdentifierAttributeKey).toString(), "folder");
    EXPECT_EQ(stored->value(PublishingSettings::PublishEverythingKey), QVariant(false));
    EXPECT_EQ(stored->value(PublishingSettings::QUPublishingDirectoryAttributeKey).toString(),
              home.filePath(QStringLiteral("Sites")));
    EXPECT_EQ(stored->value(PublishingSettings::QUSelectedHTMLTemplateDocumentMetadataKey).toString(), "Cover Grid");
    EXPECT_EQ(stored->value(PublishingSettings::PublishShelfObjectIDStringsKey).toList().size(), 3);

    // A chosen shelf deleted later leaves the rest, in the stored order.
    context->deleteObject(attic);
    save();
    QStringList names;
    for (const QUShelf* shelf : settings.storedShelvesToPublish())
        names.append(shelf->name());
    EXPECT_EQ(names, (QStringList{"Cellar", "Office"}));

    // An empty folder setting is the Desktop again.
    settings.setPublishingDirectory(QString());
    EXPECT_EQ(settings.publishingDirectory(), QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
}

}  // namespace
