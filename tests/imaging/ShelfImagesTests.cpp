/*
 * Gathers the effect images and the images of each skin from ShelfLayoutEngine, then loads them
 * one by one through QUImageHolder and checks their size in inches.
 */
#include "QUImageHolder.h"
#include "ShelfLayoutEngine.h"

#include <gtest/gtest.h>

// Every image the bookshelf asks for by name ships and loads, with the
// resolution its real-world size is read from.
TEST(ShelfImages, EveryNameTheShelvesUseLoads)
{
    QStringList names = ShelfLayoutEngine::effectImageNames();
    for (const QString& skin : ShelfLayoutEngine::skinNames())
        names += ShelfLayoutEngine::shelfImageNames(skin);
    // A type that led to an unlisted skin would escape the loading loop below, since names is
    // built from skinNames().
    for (const QString& type :
         {QStringLiteral("Tool"), QStringLiteral("Apparel"), QStringLiteral("Gadget"), QStringLiteral("Book")})
        EXPECT_TRUE(ShelfLayoutEngine::skinNames().contains(ShelfLayoutEngine::skinForSelection(1, type)))
            << type.toStdString();
    for (const QString& name : names) {
        QUImageHolder* holder = QUImageHolder::imageHolderForImageName(name);
        // The assertion ends the test here, because the next line dereferences the holder.
        ASSERT_NE(holder, nullptr) << name.toStdString();
        const QSizeF inches = holder->imageSizeInInches();
        EXPECT_GT(inches.width(), 0.0) << name.toStdString();
        EXPECT_GT(inches.height(), 0.0) << name.toStdString();
        EXPECT_LE(inches.height(), 3.0) << name.toStdString();
    }
    EXPECT_NEAR(QUImageHolder::imageHolderForImageName(QStringLiteral("basicWood.libraryShelves/plankFront"))
                    ->imageSizeInInches()
                    .height(),
                1.0, 1e-3)
        << "one inch of plank front at 72 dots an inch";
}
