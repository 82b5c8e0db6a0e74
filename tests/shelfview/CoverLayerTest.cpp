#include "ArrayController.h"
#include "BKImageExtensions.h"
#include "CoverEffects.h"
#include "CoverLayerTable.h"
#include "CoverPictureFormats.h"
#include "LayerJson.h"
#include "LibraryDocument.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUCoverImageManagedObject.h"
#include "QUCoverLayer.h"
#include "QUCoverView.h"
#include "QUCoverViewLayers.h"
#include "QUFriend.h"
#include "QULibraryManagedObjectContext.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "QUPersistentStoreCoordinator.h"
#include "QUShelf.h"
#include "RecordingUserInterface.h"
#include "SortDescriptor.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

QByteArray coverLayerTestPng(const QColor& color, int width = 60, int height = 90)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return BKImageExtensions::pngData(image);
}

// A library of a few items, with the means to lend them, give them
// pictures and show them on a bookshelf.
class CoverLayerFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        UserDefaults::resetStandard();
        document = std::make_unique<LibraryDocument>(&ui);
        ASSERT_TRUE(document->open());
    }
    void TearDown() override
    {
        view.reset();
        controller.reset();
        document.reset();
        UserDefaults::resetStandard();
    }

    QULibraryManagedObjectContext* context() const { return document->libraryManagedObjectContext(); }

    QUMedia* addItem(const QString& title, const QString& type = QUBookMediumType)
    {
        auto* item = dynamic_cast<QUMedia*>(context()->insertNewObject(QUMediumEntityName));
        EXPECT_NE(item, nullptr);
        item->setValueForKey(title, QStringLiteral("title"));
        item->setValueForKey(type, QStringLiteral("type"));
        item->setToOne(document->library(), QUShelfRootShelfRelationshipKey);
        return item;
    }
    QUCoverImageManagedObject* giveCover(QUMedia* item, const QColor& color)
    {
        auto* cover = dynamic_cast<QUCoverImageManagedObject*>(context()->insertNewObject(QUCoverImageEntityName));
        EXPECT_NE(cover, nullptr);
        cover->setPlainCoverImageData(coverLayerTestPng(color));
        item->setToOne(cover, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
        return cover;
    }
    // A friend: a root shelf of its own.
    ManagedObject* addFriend()
    {
        ManagedObject* person = context()->insertNewObject(QUFriendEntityName);
        person->setToOne(person, QUShelfRootShelfRelationshipKey);
        return person;
    }
    ManagedObject* lend(QUMedia* item, ManagedObject* borrower)
    {
        ManagedObject* loan = context()->insertNewObject(QULoanEntityName);
        loan->setToOne(borrower, QULoanBorrowerRelationshipKey);
        item->setToOne(loan, QUMediaLoanRelationshipKey);
        return loan;
    }
    void save() { context()->processPendingChangesAndSave(); }

    void makeView(const QList<ManagedObject*>& items)
    {
        controller = std::make_unique<ArrayController>();
        controller->setManagedObjectContext(context());
        controller->setAvoidsEmptySelection(false);
        controller->setSortDescriptors({SortDescriptor(QStringLiteral("title"))});
        controller->setContent(items);
        view = std::make_unique<QUCoverView>();
        view->resize(800, 600);
        view->setPersistentStoreCoordinator(document->persistentStoreCoordinator());
        view->setShelfMediaArrayController(controller.get());
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        QCoreApplication::processEvents();
        view->relayoutIfNeeded();
    }

    // Items of `titles`, each with a cover of `color`, shown on a bookshelf.
    QList<ManagedObject*> showItemsWithCovers(const QStringList& titles, const QColor& color,
                                              const QString& type = QUBookMediumType)
    {
        QList<ManagedObject*> items;
        for (const QString& title : titles) {
            QUMedia* item = addItem(title, type);
            giveCover(item, color);
            items.append(item);
        }
        save();
        makeView(items);
        return items;
    }
    // The view's effects run on a clock the test moves.
    std::shared_ptr<ManualLayerClock> manualClock(double start)
    {
        auto clock = std::make_shared<ManualLayerClock>(start);
        view->coverViewLayers()->effects().setClock(clock);
        return clock;
    }

    testsupport::IsolatedHome home;
    testsupport::RecordingUserInterface ui;
    std::unique_ptr<LibraryDocument> document;
    std::unique_ptr<ArrayController> controller;
    std::unique_ptr<QUCoverView> view;
};

struct RoutedChangeCase {
    const char* name;
    std::function<void(CoverLayerFixture&, QUMedia* item, QUCoverImageManagedObject* cover)> change;
    quint16 flags;  // 0: the cover is not told
    bool throughRelatedObject;
};

class CoverLayerRoutingTest : public CoverLayerFixture, public ::testing::WithParamInterface<RoutedChangeCase> { };

}  // namespace

// Each key a cover follows reaches it through the one subscription, also
// when the change is in the item's picture or loan; other keys and other
// items' covers are left alone.
TEST_P(CoverLayerRoutingTest, AChangeReachesOnlyTheCoversThatFollowIt)
{
    const RoutedChangeCase& routedCase = GetParam();
    QUMedia* item = addItem(QStringLiteral("Routed"));
    QUCoverImageManagedObject* cover = giveCover(item, Qt::blue);
    QUMedia* other = addItem(QStringLiteral("Bystander"));
    save();

    CoverLayerTable table;
    table.setManagedObjectContext(context());
    QUCoverLayer* layer = table.coverLayerForMedium(item);
    QUCoverLayer* bystander = table.coverLayerForMedium(other);
    ASSERT_NE(layer, nullptr);
    CoverLayerEnvironment environment;
    environment.now = QDateTime::currentDateTimeUtc();
    layer->prepareForDisplay(environment);
    bystander->prepareForDisplay(environment);
    ASSERT_EQ(layer->needsRefreshFlags(), 0);

    QSignalSpy told(&table, &CoverLayerTable::coverNeedsDisplay);
    routedCase.change(*this, item, cover);
    context()->processPendingChanges();

    EXPECT_EQ(bystander->needsRefreshFlags(), 0);
    if (routedCase.flags == 0) {
        EXPECT_EQ(told.count(), 0);
        EXPECT_EQ(layer->needsRefreshFlags(), 0);
        return;
    }
    ASSERT_EQ(told.count(), 1);
    EXPECT_EQ(told.at(0).at(0).value<ManagedObject*>(), item);
    EXPECT_TRUE(told.at(0).at(1).value<quint16>() & routedCase.flags);
    EXPECT_EQ(told.at(0).at(2).toBool(), routedCase.throughRelatedObject);
    EXPECT_TRUE(layer->needsRefreshFlags() & routedCase.flags);
    EXPECT_TRUE(layer->needsDisplay());
}

INSTANTIATE_TEST_SUITE_P(
    ObservedKeys, CoverLayerRoutingTest,
    ::testing::Values(RoutedChangeCase{"Title",
                                       [](CoverLayerFixture&, QUMedia* item, QUCoverImageManagedObject*) {
                                           item->setValueForKey(QStringLiteral("Renamed"), QStringLiteral("title"));
                                       },
                                       QUCoverLayer::MissingCoverTitleTextLayerNeedsRefresh, false},
                      RoutedChangeCase{"BoxSize",
                                       [](CoverLayerFixture&, QUMedia* item, QUCoverImageManagedObject*) {
                                           item->setValueForKey(7.5, QStringLiteral("boxHeightInInches"));
                                       },
                                       QUCoverLayer::CoverOverlayLayerNeedsRefresh, false},
                      RoutedChangeCase{"Loan",
                                       [](CoverLayerFixture& fixture, QUMedia* item, QUCoverImageManagedObject*) {
                                           fixture.lend(item, fixture.addFriend());
                                       },
                                       QUCoverLayer::IsLoanedOutNeedsRefresh, false},
                      RoutedChangeCase{"Picture",
                                       [](CoverLayerFixture&, QUMedia*, QUCoverImageManagedObject* cover) {
                                           cover->setPlainCoverImageData(coverLayerTestPng(Qt::red));
                                       },
                                       QUCoverLayer::CoverImageLayerNeedsRefresh, true},
                      RoutedChangeCase{"TinyPicture",
                                       [](CoverLayerFixture&, QUMedia*, QUCoverImageManagedObject* cover) {
                                           cover->setValueForKey(coverLayerTestPng(Qt::green, 12, 18),
                                                                 QUCoverImageTinyCoverGifAttributeKey);
                                       },
                                       QUCoverLayer::TinyImagePlaceholderLayerNeedsRefresh, true},
                      RoutedChangeCase{"NewCover",
                                       [](CoverLayerFixture& fixture, QUMedia* item, QUCoverImageManagedObject*) {
                                           fixture.giveCover(item, Qt::yellow);
                                       },
                                       QUCoverLayer::CoverImageLayerNeedsRefresh
                                           | QUCoverLayer::TinyImagePlaceholderLayerNeedsRefresh,
                                       false},
                      RoutedChangeCase{"UnfollowedKey",
                                       [](CoverLayerFixture&, QUMedia* item, QUCoverImageManagedObject*) {
                                           item->setValueForKey(QStringLiteral("A subtitle"),
                                                                QStringLiteral("subtitle"));
                                       },
                                       0, false}),
    [](const ::testing::TestParamInfo<RoutedChangeCase>& info) { return std::string(info.param.name); });

TEST_F(CoverLayerFixture, ADeletedItemsCoverIsDroppedAfterTheViewWasTold)
{
    QUMedia* gone = addItem(QStringLiteral("Gone"));
    QUMedia* kept = addItem(QStringLiteral("Kept"));
    save();
    CoverLayerTable table;
    table.setManagedObjectContext(context());
    const ManagedObjectID goneID = gone->objectID();
    ASSERT_NE(table.coverLayerForMedium(gone), nullptr);
    ASSERT_NE(table.coverLayerForMedium(kept), nullptr);
    // One cover per item: asking again answers the same cover.
    EXPECT_EQ(table.coverLayerForMedium(kept), table.coverLayerForMedium(kept));
    EXPECT_EQ(table.count(), 2);

    QSignalSpy dropped(&table, &CoverLayerTable::coverWillBeDropped);
    context()->deleteObject(gone);
    context()->processPendingChanges();
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped.at(0).at(0).value<ManagedObject*>(), gone);
    EXPECT_EQ(table.existingCoverLayer(gone), nullptr);
    EXPECT_EQ(table.coverLayerWithID(goneID), nullptr);
    EXPECT_NE(table.existingCoverLayer(kept), nullptr);
    EXPECT_EQ(table.count(), 1);

    // Items no longer shown let go of their covers.
    table.keepOnly([](const ManagedObject*) { return false; });
    EXPECT_EQ(table.count(), 0);
}

// A change of the selected shelves walks no covers: each is marked once,
// when it is next asked for, however many changes came in between.
TEST_F(CoverLayerFixture, AShelfChangeMarksEachCoverWhenItIsNextAskedFor)
{
    QUMedia* first = addItem(QStringLiteral("First"));
    QUMedia* second = addItem(QStringLiteral("Second"));
    save();
    CoverLayerTable table;
    table.setManagedObjectContext(context());
    CoverLayerEnvironment environment;
    environment.now = QDateTime::currentDateTimeUtc();
    QUCoverLayer* firstCover = table.coverLayerForMedium(first);
    QUCoverLayer* secondCover = table.coverLayerForMedium(second);
    firstCover->prepareForDisplay(environment);
    secondCover->prepareForDisplay(environment);

    table.shelvesChanged();
    table.shelvesChanged();
    EXPECT_EQ(firstCover->needsRefreshFlags(), 0);
    EXPECT_EQ(secondCover->needsRefreshFlags(), 0);
    EXPECT_EQ(table.coverLayerForMedium(first), firstCover);
    EXPECT_EQ(firstCover->needsRefreshFlags(), QUCoverLayer::ShelvesNeedsRefresh);
    firstCover->prepareForDisplay(environment);
    // Asked again without a further change: nothing to do.
    table.coverLayerForMedium(first);
    EXPECT_EQ(firstCover->needsRefreshFlags(), 0);
    EXPECT_EQ(secondCover->needsRefreshFlags(), 0);
    table.coverLayerForMedium(second);
    EXPECT_EQ(secondCover->needsRefreshFlags(), QUCoverLayer::ShelvesNeedsRefresh);

    // A cover made after the change has its first pass to do anyway and
    // is not marked again for it.
    QUMedia* later = addItem(QStringLiteral("Later"));
    save();
    QUCoverLayer* laterCover = table.coverLayerForMedium(later);
    laterCover->prepareForDisplay(environment);
    table.coverLayerForMedium(later);
    EXPECT_EQ(laterCover->needsRefreshFlags(), 0);
}

TEST_F(CoverLayerFixture, StateSettersMarkTheCoverOnlyForRealChanges)
{
    QUMedia* item = addItem(QStringLiteral("State"));
    save();
    QUCoverLayer layer(item);
    // A new cover works everything out at its first pass but the first
    // responder look, which only a selected cover shows.
    EXPECT_EQ(layer.needsRefreshFlags(),
              QUCoverLayer::AllNeedsRefresh & ~quint16(QUCoverLayer::IsCoverViewFirstResponderInKeyWindowNeedsRefresh));
    CoverLayerEnvironment environment;
    environment.now = QDateTime::currentDateTimeUtc();
    layer.prepareForDisplay(environment);
    ASSERT_EQ(layer.needsRefreshFlags(), 0);
    EXPECT_FALSE(layer.needsDisplay());

    EXPECT_FALSE(layer.setIsSelected(false));
    EXPECT_EQ(layer.needsRefreshFlags(), 0);
    EXPECT_TRUE(layer.setIsSelected(true));
    EXPECT_EQ(layer.needsRefreshFlags(), QUCoverLayer::IsSelectedNeedsRefresh);
    // The selection's pass picks the first responder state up anyway.
    EXPECT_FALSE(layer.setIsCoverViewFirstResponderInKeyWindow(true));
    layer.prepareForDisplay(environment);
    EXPECT_TRUE(layer.setIsCoverViewFirstResponderInKeyWindow(false));
    layer.prepareForDisplay(environment);

    EXPECT_TRUE(layer.setPointsPerRealWorldInch(23.0));
    EXPECT_FALSE(layer.setPointsPerRealWorldInch(23.0));
    EXPECT_FALSE(layer.observedValueChanged(QStringLiteral("subtitle")));
    EXPECT_EQ(layer.needsRefreshFlags(), QUCoverLayer::PointsPerRealWorldInchNeedsRefresh);

    // No web page, nothing to play: the play button stays away.
    EXPECT_FALSE(layer.setIsShowingTitlePlayButton(true));
    EXPECT_FALSE(layer.isShowingTitlePlayButton());
    item->setValueForKey(QStringLiteral("https://example.invalid/item"), QUMediaAssociatedURLAttributeKey);
    EXPECT_TRUE(layer.setIsShowingTitlePlayButton(true));
    EXPECT_TRUE(layer.needsDisplay());
    layer.prepareForDisplay(environment);
    EXPECT_TRUE(layer.look().showsPlayButton);
    EXPECT_TRUE(layer.look().playButtonIsGlobe);  // a book opens its page

    // A cover whose item is gone does nothing.
    layer.invalidate();
    layer.shelvesChanged();
    EXPECT_FALSE(layer.needsDisplay());
    EXPECT_FALSE(layer.prepareForDisplay(environment));
}

namespace {

struct CoverLookCase {
    const char* name;
    // Makes the item (lent or not) and answers the selected shelves.
    std::function<QList<ManagedObject*>(CoverLayerFixture&, QUMedia*& item)> setUp;
    bool selected;
    bool firstResponder;
    CoverLook expected;
};

class CoverLookTest : public CoverLayerFixture, public ::testing::WithParamInterface<CoverLookCase> { };

CoverLook coverLookExpecting(std::function<void(CoverLook&)> change)
{
    CoverLook look;
    look.showsShadow = true;
    look.glowIsGrey = true;
    look.playButtonIsGlobe = true;
    change(look);
    return look;
}

}  // namespace

TEST_P(CoverLookTest, TheRefreshPassWorksOutTheLook)
{
    const CoverLookCase& lookCase = GetParam();
    QUMedia* item = nullptr;
    CoverLayerEnvironment environment;
    environment.selectedShelves = lookCase.setUp(*this, item);
    environment.now = QDateTime::currentDateTimeUtc();
    ASSERT_NE(item, nullptr);
    save();
    QUCoverLayer layer(item);
    layer.setIsSelected(lookCase.selected);
    layer.setIsCoverViewFirstResponderInKeyWindow(lookCase.firstResponder);
    layer.prepareForDisplay(environment);
    const CoverLook& look = layer.look();
    EXPECT_EQ(look.zPosition, lookCase.expected.zPosition);
    EXPECT_EQ(int(look.loanLook), int(lookCase.expected.loanLook));
    EXPECT_DOUBLE_EQ(look.opacity, lookCase.expected.opacity);
    EXPECT_DOUBLE_EQ(look.scale, lookCase.expected.scale);
    EXPECT_EQ(look.showsShadow, lookCase.expected.showsShadow);
    EXPECT_EQ(look.showsSelectionGlow, lookCase.expected.showsSelectionGlow);
    if (look.showsSelectionGlow) {
        EXPECT_EQ(look.glowIsGrey, lookCase.expected.glowIsGrey);
    }
    EXPECT_EQ(look.playButtonIsGlobe, lookCase.expected.playButtonIsGlobe);
    // The same item, shelves and state give the same look on a second pass.
    layer.shelvesChanged();
    EXPECT_FALSE(layer.prepareForDisplay(environment));
}

INSTANTIATE_TEST_SUITE_P(
    Looks, CoverLookTest,
    ::testing::Values(CoverLookCase{"NotLent",
                                    [](CoverLayerFixture& f, QUMedia*& item) {
                                        item = f.addItem(QStringLiteral("Mine"));
                                        return QList<ManagedObject*>{f.document->library()};
                                    },
                                    false, false, coverLookExpecting([](CoverLook&) {})},
                      CoverLookCase{"LentToTheSelectedFriend",
                                    [](CoverLayerFixture& f, QUMedia*& item) {
                                        item = f.addItem(QStringLiteral("Lent"));
                                        ManagedObject* borrower = f.addFriend();
                                        f.lend(item, borrower);
                                        return QList<ManagedObject*>{borrower};
                                    },
                                    false, false, coverLookExpecting([](CoverLook& look) {
                                        look.loanLook = CoverLook::LoanLook::Grey;
                                        look.opacity = 0.8;
                                    })},
                      CoverLookCase{"LentToSomeoneElse",
                                    [](CoverLayerFixture& f, QUMedia*& item) {
                                        item = f.addItem(QStringLiteral("Lent"));
                                        f.lend(item, f.addFriend());
                                        return QList<ManagedObject*>{f.document->library(), f.addFriend()};
                                    },
                                    false, false, coverLookExpecting([](CoverLook& look) {
                                        look.loanLook = CoverLook::LoanLook::Sepia;
                                        look.opacity = 0.4;
                                    })},
                      CoverLookCase{"LentToolOnThePegboard",
                                    [](CoverLayerFixture& f, QUMedia*& item) {
                                        item = f.addItem(QStringLiteral("Hammer"), QUToolMediumType);
                                        f.lend(item, f.addFriend());
                                        ManagedObject* tools =
                                            f.context()->insertNewObject(QUAllMediaOfASingleEntityTypeShelfEntityName);
                                        tools->setToOne(f.document->library(), QUShelfRootShelfRelationshipKey);
                                        tools->setValueForKey(QUToolMediumType, QUShelfMediaTypeAttributeKey);
                                        return QList<ManagedObject*>{tools};
                                    },
                                    false, false, coverLookExpecting([](CoverLook& look) {
                                        look.loanLook = CoverLook::LoanLook::ChalkOutline;
                                        look.showsShadow = false;
                                    })},
                      CoverLookCase{"SelectedInTheKeyWindow",
                                    [](CoverLayerFixture& f, QUMedia*& item) {
                                        item = f.addItem(QStringLiteral("Chosen"), QUMovieMediumType);
                                        return QList<ManagedObject*>{};
                                    },
                                    true, true, coverLookExpecting([](CoverLook& look) {
                                        look.zPosition = -92.0;
                                        look.scale = 1.1;
                                        look.showsShadow = false;
                                        look.showsSelectionGlow = true;
                                        look.glowIsGrey = false;
                                        look.playButtonIsGlobe = false;
                                    })},
                      CoverLookCase{"SelectedElsewhereGlowsGrey",
                                    [](CoverLayerFixture& f, QUMedia*& item) {
                                        item = f.addItem(QStringLiteral("Chosen"));
                                        return QList<ManagedObject*>{};
                                    },
                                    true, false, coverLookExpecting([](CoverLook& look) {
                                        look.zPosition = -92.0;
                                        look.scale = 1.1;
                                        look.showsShadow = false;
                                        look.showsSelectionGlow = true;
                                    })}),
    [](const ::testing::TestParamInfo<CoverLookCase>& info) { return std::string(info.param.name); });

TEST(CoverLayerTilt, APinnedPictureHangsAtItsOwnFixedTilt)
{
    for (const QString& title : {QStringLiteral("Scarf"), QStringLiteral("Scarf2"), QString()}) {
        const double tilt = QUCoverLayer::tiltForTitle(title);
        EXPECT_EQ(tilt, QUCoverLayer::tiltForTitle(title));
        EXPECT_GE(tilt, -QUCoverLayer::LargestTiltRadians);
        EXPECT_LE(tilt, QUCoverLayer::LargestTiltRadians);
    }
    EXPECT_NE(QUCoverLayer::tiltForTitle(QStringLiteral("Scarf")),
              QUCoverLayer::tiltForTitle(QStringLiteral("Scarf2")));
    // FNV-1a of "a".
    EXPECT_EQ(QUCoverLayer::titleHash(QStringLiteral("a")), 0xe40c292cu);
}

namespace {

struct CoverBeamCase {
    const char* name;
    qint64 ageMilliseconds;  // of the item's making; negative: never set
    int lookups;
    bool animationsDisabled;
    bool withCover;
    bool beams;
};

class CoverBeamDecisionTest : public CoverLayerFixture, public ::testing::WithParamInterface<CoverBeamCase> { };

}  // namespace

TEST_P(CoverBeamDecisionTest, ANewItemBeamsInOnceWhenShownSoonAfterItsMaking)
{
    const CoverBeamCase& beamCase = GetParam();
    QUMedia* item = addItem(QStringLiteral("New"));
    if (beamCase.withCover)
        giveCover(item, Qt::cyan);
    save();
    CoverLayerEnvironment environment;
    environment.now = QDateTime::currentDateTimeUtc();
    environment.lookupOperationCount = beamCase.lookups;
    environment.animationsAreDisabled = beamCase.animationsDisabled;
    if (beamCase.ageMilliseconds >= 0)
        item->setCreationDateForBeamInEffectOnly(environment.now.addMSecs(-beamCase.ageMilliseconds));
    QUCoverLayer layer(item);
    layer.prepareForDisplay(environment);
    EXPECT_EQ(layer.takeBeamInRequest(), beamCase.beams);
    // It plays once.
    EXPECT_FALSE(layer.takeBeamInRequest());
    if (beamCase.beams) {
        EXPECT_FALSE(item->creationDateForBeamInEffectOnly().isValid());
        // While it runs the cover shows no shadow; after it, the shadow
        // comes back.
        layer.setBeamInRunning(true);
        layer.prepareForDisplay(environment);
        EXPECT_FALSE(layer.look().showsShadow);
        layer.setBeamInRunning(false);
        layer.prepareForDisplay(environment);
        EXPECT_TRUE(layer.look().showsShadow);
    }
}

INSTANTIATE_TEST_SUITE_P(Beam, CoverBeamDecisionTest,
                         ::testing::Values(CoverBeamCase{"JustMade", 1000, 0, false, true, true},
                                           CoverBeamCase{"NineLookups", 1000, 9, false, true, true},
                                           CoverBeamCase{"TenLookups", 1000, 10, false, true, false},
                                           CoverBeamCase{"TooOld", 5000, 0, false, true, false},
                                           CoverBeamCase{"AnimationsOff", 1000, 0, true, true, false},
                                           CoverBeamCase{"NoPicture", 1000, 0, false, false, false},
                                           CoverBeamCase{"NotNew", -1, 0, false, true, false}),
                         [](const ::testing::TestParamInfo<CoverBeamCase>& info) {
                             return std::string(info.param.name);
                         });

namespace {

QImage coverEffectsTestSnapshot()
{
    QImage image(40, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(200, 40, 40));
    return image;
}

}  // namespace

TEST(CoverEffectsTest, AtMostEightDeleteEffectsPlayAndTheRestVanish)
{
    CoverEffects effects;
    auto clock = std::make_shared<ManualLayerClock>(10.0);
    effects.setClock(clock);
    effects.setSeed(7);
    QList<double> answers;
    for (int i = 0; i < 10; ++i)
        answers.append(
            effects.showDeleteEffect(coverEffectsTestSnapshot(), QRectF(50.0 * i, 100, 40, 60), i % 2 == 0, 256));
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        if (i < CoverEffects::MostDeleteEffectsAtOnce)
            EXPECT_EQ(answers[i], i % 2 == 0 ? CoverEffects::FlameDuration : CoverEffects::ShatterDuration);
        else
            EXPECT_EQ(answers[i], 0.0);
    }
    EXPECT_EQ(effects.runningDeleteEffectCount(), CoverEffects::MostDeleteEffectsAtOnce);
    EXPECT_TRUE(effects.isAnimating());
    // Nothing to draw is nothing played.
    EXPECT_EQ(effects.showDeleteEffect(QImage(), QRectF(0, 0, 10, 10), true, 256), 0.0);

    // The effects end and take their layers with them.
    for (int step = 0; step < 40; ++step) {
        clock->advance(0.1);
        effects.tick();
    }
    EXPECT_EQ(effects.runningDeleteEffectCount(), 0);
    EXPECT_TRUE(effects.frontLayer().sublayers().isEmpty());
    EXPECT_FALSE(effects.isAnimating());
    EXPECT_GT(effects.showDeleteEffect(coverEffectsTestSnapshot(), QRectF(0, 0, 40, 60), false, 256), 0.0);
}

TEST(CoverEffectsTest, AFixedSeedGivesTheSameShardsAndFlamesOnEveryRun)
{
    const auto run = [](quint64 seed) {
        CoverEffects effects;
        auto clock = std::make_shared<ManualLayerClock>(0.0);
        effects.setClock(clock);
        effects.setSeed(seed);
        effects.showDeleteEffect(coverEffectsTestSnapshot(), QRectF(0, 0, 40, 60), false, 256);
        effects.showDeleteEffect(coverEffectsTestSnapshot(), QRectF(100, 0, 40, 60), true, 256);
        clock->advance(0.9);
        effects.tick();
        QImage picture(300, 200, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::black);
        QPainter painter(&picture);
        effects.render(painter, false);
        painter.end();
        return std::make_pair(LayerJson::dumpPresentation(effects.frontLayer(), clock->now()), picture);
    };
    const auto first = run(42);
    const auto again = run(42);
    EXPECT_EQ(first.first, again.first);
    EXPECT_EQ(first.second, again.second);
    EXPECT_NE(first.second, run(43).second);
}

TEST(CoverEffectsTest, ABeamedCoverGrowsFromItsFootInTheSecondHalf)
{
    CoverEffects effects;
    auto clock = std::make_shared<ManualLayerClock>(0.0);
    effects.setClock(clock);
    const ManagedObjectID cover;
    QSignalSpy finished(&effects, &CoverEffects::beamInFinished);
    effects.showBeamInEffect(cover, QRectF(10, 100, 40, 60), 20, QColor(Qt::red), 256);
    EXPECT_TRUE(effects.isBeamingIn(cover));
    EXPECT_EQ(effects.backLayer().sublayers().size(), 1);
    EXPECT_EQ(effects.beamInGrowth(cover), 0.0);
    clock->setNow(0.7);
    effects.tick();
    EXPECT_EQ(effects.beamInGrowth(cover), 0.0);
    clock->setNow(1.1);
    effects.tick();
    EXPECT_GT(effects.beamInGrowth(cover), 0.0);
    EXPECT_LT(effects.beamInGrowth(cover), 1.0);
    clock->setNow(1.6);
    effects.tick();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(effects.beamInGrowth(cover), 1.0);
    // The sparks fade and go a second later.
    clock->setNow(2.6);
    effects.tick();
    EXPECT_TRUE(effects.backLayer().sublayers().isEmpty());
    EXPECT_FALSE(effects.isAnimating());
}

TEST_F(CoverLayerFixture, TheBookshelfDrawsLentItemsInSepiaAndTheTitleAfterAMoment)
{
    QUMedia* lent = addItem(QStringLiteral("A Lent"));
    giveCover(lent, QColor(0, 0, 255));
    QUMedia* mine = addItem(QStringLiteral("B Mine"));
    giveCover(mine, QColor(0, 0, 255));
    lend(lent, addFriend());
    save();
    makeView({lent, mine});
    ASSERT_EQ(view->coverCount(), 2);
    ASSERT_TRUE(testsupport::eventually([&] {
        QCoreApplication::processEvents();
        const QImage shot = view->viewport()->grab().toImage();
        const QColor centre = shot.pixelColor(view->coverRectInViewport(1).center());
        return centre.blue() > 200 && centre.red() < 60;
    }));
    const QImage shot = view->viewport()->grab().toImage();
    // The lent cover: no longer blue, browner, and see-through.
    const QColor lentColour = shot.pixelColor(view->coverRectInViewport(0).center());
    EXPECT_GT(lentColour.red(), lentColour.blue());
    QUCoverLayer* layer = view->coverViewLayers()->table().existingCoverLayer(lent);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(int(layer->look().loanLook), int(CoverLook::LoanLook::Sepia));

    // Checked in: the cover is blue again.
    lent->setToOne(nullptr, QUMediaLoanRelationshipKey);
    save();
    ASSERT_TRUE(testsupport::eventually([&] {
        QCoreApplication::processEvents();
        const QImage again = view->viewport()->grab().toImage();
        return again.pixelColor(view->coverRectInViewport(0).center()).blue() > 200;
    }));

    // The hovered cover's title waits a moment.
    QTest::mouseMove(view->viewport(), view->coverRectInViewport(1).center());
    EXPECT_TRUE(testsupport::eventually([&] { return view->coverViewLayers()->titleIsShown(1); }));
    EXPECT_EQ(view->hoveredCoverIndex(), 1);
    // Leaving the cover takes the title away at once.
    QTest::mouseMove(view->viewport(), QPoint(2, 2));
    EXPECT_FALSE(view->coverViewLayers()->titleIsShown(1));
}

TEST_F(CoverLayerFixture, DeletingABookInViewBurnsItUnlessAnimationsAreOff)
{
    QList<ManagedObject*> items;
    for (int i = 0; i < 3; ++i) {
        QUMedia* item = addItem(QStringLiteral("Book %1").arg(i));
        giveCover(item, Qt::darkGreen);
        items.append(item);
    }
    save();
    makeView(items);
    // Covers are drawn once, so that they have their state.
    view->viewport()->grab();
    CoverEffects& effects = view->coverViewLayers()->effects();
    EXPECT_EQ(effects.runningDeleteEffectCount(), 0);
    context()->deleteObject(items[0]);
    save();
    EXPECT_EQ(effects.runningDeleteEffectCount(), 1);
    EXPECT_FALSE(effects.frontLayer().sublayers().isEmpty());

    UserDefaults::standard().setBool(QUCoverView::AnimationsAreDisabledPreferenceName, true);
    view->viewport()->grab();
    context()->deleteObject(items[1]);
    save();
    EXPECT_EQ(effects.runningDeleteEffectCount(), 1);
    EXPECT_EQ(view->coverViewLayers()->table().existingCoverLayer(items[1]), nullptr);
}

namespace {

struct PictureTreatmentCase {
    const char* name;
    CoverPictureFormats::Treatment treatment;
    bool wholePictureWhite;
    QRgb corner;  // the cover's top left pixel
    QRgb centre;
};

class CoverPictureTreatmentTest : public ::testing::TestWithParam<PictureTreatmentCase> { };

}  // namespace

// A red item photographed on white, wider than the cover's rectangle.
TEST_P(CoverPictureTreatmentTest, TheFormatDecidesHowThePictureFillsTheCover)
{
    const PictureTreatmentCase& treatmentCase = GetParam();
    QImage photo(120, 60, QImage::Format_RGB32);
    photo.fill(Qt::white);
    if (!treatmentCase.wholePictureWhite) {
        QPainter painter(&photo);
        painter.fillRect(QRect(40, 15, 40, 30), Qt::red);
    }
    const QByteArray bytes = BKImageExtensions::pngData(photo);
    const std::optional<QImage> cover = CoverPictureFormats::decode(bytes, QSize(60, 60), treatmentCase.treatment);
    ASSERT_TRUE(cover.has_value());
    ASSERT_EQ(cover->size(), QSize(60, 60));
    EXPECT_EQ(cover->pixel(0, 0), treatmentCase.corner);
    EXPECT_EQ(cover->pixel(30, 30), treatmentCase.centre);
    EXPECT_FALSE(CoverPictureFormats::decode(QByteArray("not a picture"), QSize(60, 60), treatmentCase.treatment));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CoverPictureTreatmentTest,
    ::testing::Values(
        // Fills: the sides are cut, the red fills the middle.
        PictureTreatmentCase{"Fill", {}, false, qRgb(255, 255, 255), qRgb(255, 0, 0)},
        // Pads: the whole picture in white margins; the band above it is white.
        PictureTreatmentCase{"Pad", {true, false}, false, qRgb(255, 255, 255), qRgb(255, 0, 0)},
        // Unbordered: the white around the item is gone.
        PictureTreatmentCase{"Unbordered", {false, true}, false, qRgba(0, 0, 0, 0), qRgb(255, 0, 0)},
        // A picture white all over is shown as it is.
        PictureTreatmentCase{"UnborderedAllWhite", {false, true}, true, qRgba(0, 0, 0, 0), qRgb(255, 255, 255)}),
    [](const ::testing::TestParamInfo<PictureTreatmentCase>& info) { return std::string(info.param.name); });

TEST_F(CoverLayerFixture, TheHoveredCoversPlayButtonOpensItsPageAndASelectedCoverGrowsInAMoment)
{
    QUMedia* film = addItem(QStringLiteral("Film"), QUMovieMediumType);
    film->setValueForKey(QStringLiteral("https://example.invalid/film"), QUMediaAssociatedURLAttributeKey);
    QUMedia* other = addItem(QStringLiteral("Other"), QUMovieMediumType);
    save();
    makeView({film, other});
    QList<QUrl> opened;
    QUAbstractAmazonAttributesHolderManagedObject::setURLOpener([&opened](const QUrl& url) {
        opened.append(url);
        return true;
    });
    QUCoverViewLayers* layers = view->coverViewLayers();
    auto clock = std::make_shared<ManualLayerClock>(100.0);
    layers->effects().setClock(clock);
    // No button before the title shows.
    EXPECT_TRUE(layers->playButtonRect(0).isEmpty());
    QTest::mouseMove(view->viewport(), view->coverRectInViewport(0).center());
    ASSERT_TRUE(testsupport::eventually([&] { return layers->titleIsShown(0); }));
    const QRect button = layers->playButtonRect(0);
    ASSERT_FALSE(button.isEmpty());
    EXPECT_TRUE(view->coverRectInViewport(0).contains(button.center()));
    EXPECT_EQ(layers->playButtonShadowColor(), QColor(Qt::black));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, button.center());
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.invalid/film"))});
    // The clicked button's shadow flashes green and goes back to black.
    clock->advance(QUCoverViewLayers::PlayButtonFlashSeconds / 2);
    EXPECT_EQ(layers->playButtonShadowColor().rgb(), qRgb(0, 255, 0));
    clock->advance(QUCoverViewLayers::PlayButtonFlashSeconds / 2);
    EXPECT_EQ(layers->playButtonShadowColor().rgb(), qRgb(0, 0, 0));
    // The click opened the page; it did not select the cover.
    EXPECT_TRUE(controller->selectionIndexes().isEmpty());
    QUAbstractAmazonAttributesHolderManagedObject::setURLOpener({});

    // Selected, the cover grows to its larger size over a moment, about
    // its foot.
    controller->setSelectionIndexes({1});
    view->viewport()->grab();
    const QUCoverLayer* cover = layers->table().existingCoverLayer(other);
    ASSERT_NE(cover, nullptr);
    EXPECT_DOUBLE_EQ(cover->look().scale, 1.1);
    EXPECT_DOUBLE_EQ(layers->presentedScale(*cover), 1.0);
    clock->advance(QUCoverViewLayers::SelectionAnimationSeconds / 2);
    EXPECT_NEAR(layers->presentedScale(*cover), 1.05, 1e-9);
    clock->advance(QUCoverViewLayers::SelectionAnimationSeconds);
    EXPECT_DOUBLE_EQ(layers->presentedScale(*cover), 1.1);
    const QRect frame = view->coverFrame(1);
    const QRectF grown = layers->presentedRect(1, frame);
    EXPECT_DOUBLE_EQ(grown.bottom(), QRectF(frame).bottom());
    EXPECT_NEAR(grown.width(), frame.width() * 1.1, 1e-9);
}

TEST_F(CoverLayerFixture, ShelvesWearLabelsOfTheirItemsWhileTheSettingIsOn)
{
    QList<ManagedObject*> items;
    for (const char* title : {"Apple", "Banana", "Cherry"})
        items.append(addItem(QString::fromLatin1(title)));
    save();
    makeView(items);
    ASSERT_FALSE(view->shelfLayout().shelves.isEmpty());
    const ShelfRow& row = view->shelfLayout().shelves.first();
    ASSERT_EQ(row.itemCount, 3);
    EXPECT_EQ(view->coverViewLayers()->talkerString(row), QStringLiteral("A – C"));

    // The label stands at the left of the first plank.
    const ShelfLayout& layout = view->shelfLayout();
    const QRect plank(0, int(row.top + layout.shelfHeight - layout.plankHeight) - view->verticalScrollBar()->value(),
                      int(layout.pointsPerInch * 2), int(layout.plankHeight));
    const QImage labelled = view->viewport()->grab(plank).toImage();
    UserDefaults::standard().setBool(QUCoverView::ShowShelfTalkersPreferenceName, false);
    const QImage plain = view->viewport()->grab(plank).toImage();
    EXPECT_NE(labelled, plain);
    UserDefaults::standard().setBool(QUCoverView::ShowShelfTalkersPreferenceName, true);
    EXPECT_EQ(view->viewport()->grab(plank).toImage(), labelled);
}

namespace {

// The colour of a viewport point as drawn now.
QColor coverLayerTestPixel(QUCoverView& view, const QPoint& point)
{
    return view.viewport()->grab(QRect(point, QSize(1, 1))).toImage().pixelColor(0, 0);
}

}  // namespace

// A selected cover glows past its edges, in the selection colour made
// more saturated while the view has the focus in the active window, grey
// otherwise; the glow is drawn with the cover, in front of the shelf.
TEST_F(CoverLayerFixture, ASelectedCoverGlowsInTheSelectionColourAndGreyWithoutTheFocus)
{
    const QList<ManagedObject*> items = showItemsWithCovers({"Glow A", "Glow B", "Glow C"}, QColor(0, 0, 255));
    QUCoverViewLayers* layers = view->coverViewLayers();
    const auto clock = manualClock(50.0);
    ASSERT_TRUE(testsupport::eventually([&] {
        QCoreApplication::processEvents();
        return coverLayerTestPixel(*view, view->coverRectInViewport(1).center()).blue() > 200;
    }));
    // Just outside the cover's left edge, half way up.
    const QRect rect = view->coverRectInViewport(1);
    const QPoint beside(rect.left() - int(rect.width() * 0.06) - 2, rect.center().y());
    const QColor plain = coverLayerTestPixel(*view, beside);

    view->clearFocus();
    controller->setSelectionIndexes({1});
    view->viewport()->grab();
    clock->advance(QUCoverViewLayers::SelectionAnimationSeconds);
    const QUCoverLayer* cover = layers->table().existingCoverLayer(items[1]);
    ASSERT_NE(cover, nullptr);
    ASSERT_TRUE(cover->look().showsSelectionGlow);
    EXPECT_TRUE(cover->look().glowIsGrey);
    const QColor grey = coverLayerTestPixel(*view, beside);
    EXPECT_NE(grey, plain);
    // A grey glow lightens all three channels alike.
    EXPECT_GT(grey.red(), plain.red());
    EXPECT_GT(grey.green(), plain.green());
    EXPECT_GT(grey.blue(), plain.blue());

    view->activateWindow();
    view->setFocus();
    if (!QTest::qWaitForWindowActive(view.get()) || !view->hasFocus())
        GTEST_SKIP() << "the platform gives the window no focus";
    const QColor coloured = coverLayerTestPixel(*view, beside);
    EXPECT_FALSE(cover->look().glowIsGrey);
    EXPECT_NE(coloured, grey);
    float hue = 0, saturation = 0, value = 0;
    view->palette().color(QPalette::Active, QPalette::Highlight).toHsv().getHsvF(&hue, &saturation, &value);
    EXPECT_NEAR(layers->selectionGlowColor(false).hsvSaturationF(), std::min(1.0f, saturation * 1.5f), 0.01);
    EXPECT_EQ(layers->selectionGlowColor(true), QColor::fromRgbF(0.5f, 0.5f, 0.5f));

    // Not selected any more: no glow.
    controller->setSelectionIndexes({});
    view->viewport()->grab();
    clock->advance(QUCoverViewLayers::SelectionAnimationSeconds);
    EXPECT_EQ(coverLayerTestPixel(*view, beside), plain);
}

// A picture dragged over a cover makes it bulge under the pointer: the
// bulge grows in over a moment, follows the pointer, and flattens out when
// the drag moves on, leaves or drops; coming back within the moment goes
// on from the present bulge. Nothing bulges while animations are off.
TEST_F(CoverLayerFixture, TheCoverUnderADraggedPictureBulgesUnderThePointer)
{
    const QList<ManagedObject*> items = showItemsWithCovers({"Drag A", "Drag B", "Drag C"}, QColor(0, 0, 255));
    QUCoverViewLayers* layers = view->coverViewLayers();
    const auto clock = manualClock(10.0);
    // Pictures may go onto every cover; this one is never taken.
    QUCoverView::Hooks hooks;
    hooks.setCustomCover = [](ManagedObject*, const QUrl&, const QByteArray&) { return false; };
    view->setHooks(hooks);
    const ManagedObjectID first = items[0]->objectID();
    const ManagedObjectID second = items[1]->objectID();
    const double full = 0.15;  // at the default cover size

    QMimeData picture;
    picture.setImageData(QImage(8, 8, QImage::Format_RGB32));
    const auto moveTo = [&](qsizetype index) {
        const QPoint at = view->coverRectInViewport(index).center() + QPoint(3, -5);
        QDragMoveEvent move(at, Qt::CopyAction, &picture, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &move);
    };
    const QPoint start = view->coverRectInViewport(0).center();
    QDragEnterEvent enter(start, Qt::CopyAction, &picture, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_DOUBLE_EQ(layers->dragPinchScale(first), 0.0);
    clock->advance(QUCoverViewLayers::DragEffectSeconds / 2);
    EXPECT_NEAR(layers->dragPinchScale(first), full / 2, 1e-9);
    clock->advance(QUCoverViewLayers::DragEffectSeconds);
    EXPECT_NEAR(layers->dragPinchScale(first), full, 1e-9);

    // On to the next cover: the first flattens while the second grows.
    moveTo(1);
    clock->advance(QUCoverViewLayers::DragEffectSeconds / 2);
    EXPECT_NEAR(layers->dragPinchScale(first), full / 2, 1e-9);
    EXPECT_NEAR(layers->dragPinchScale(second), full / 2, 1e-9);
    // Back to the first within the moment: it grows again from half.
    moveTo(0);
    EXPECT_NEAR(layers->dragPinchScale(first), full / 2, 1e-9);
    clock->advance(QUCoverViewLayers::DragEffectSeconds / 2);
    EXPECT_NEAR(layers->dragPinchScale(first), full / 2 + full / 4, 1e-9);

    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(view->viewport(), &leave);
    clock->advance(QUCoverViewLayers::DragEffectSeconds);
    view->viewport()->grab();
    EXPECT_DOUBLE_EQ(layers->dragPinchScale(first), 0.0);
    EXPECT_DOUBLE_EQ(layers->dragPinchScale(second), 0.0);

    UserDefaults::standard().setBool(QUCoverView::AnimationsAreDisabledPreferenceName, true);
    QDragEnterEvent again(start, Qt::CopyAction, &picture, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &again);
    clock->advance(QUCoverViewLayers::DragEffectSeconds);
    EXPECT_DOUBLE_EQ(layers->dragPinchScale(first), 0.0);
    QDragLeaveEvent leaveAgain;
    QCoreApplication::sendEvent(view->viewport(), &leaveAgain);
}

// The bulge is drawn: a cover with a picture of four colours shows its
// middle larger while the drag is over it, and as before once it left.
TEST_F(CoverLayerFixture, TheBulgeMagnifiesTheCoverAroundThePointer)
{
    QUMedia* item = addItem(QStringLiteral("Quartered"));
    auto* cover = dynamic_cast<QUCoverImageManagedObject*>(context()->insertNewObject(QUCoverImageEntityName));
    QImage quarters(60, 90, QImage::Format_RGB32);
    {
        QPainter painter(&quarters);
        painter.fillRect(0, 0, 30, 45, Qt::red);
        painter.fillRect(30, 0, 30, 45, Qt::green);
        painter.fillRect(0, 45, 30, 45, Qt::blue);
        painter.fillRect(30, 45, 30, 45, Qt::yellow);
    }
    cover->setPlainCoverImageData(BKImageExtensions::pngData(quarters));
    item->setToOne(cover, QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
    save();
    makeView({item});
    const auto clock = manualClock(10.0);
    const QRect rect = view->coverRectInViewport(0);
    ASSERT_TRUE(testsupport::eventually([&] {
        QCoreApplication::processEvents();
        return coverLayerTestPixel(*view, rect.topLeft() + QPoint(rect.width() / 4, rect.height() / 4)).red() > 200;
    }));
    const QImage before = view->viewport()->grab(rect).toImage();
    // Pictures may go onto every cover; this one is never taken.
    QUCoverView::Hooks hooks;
    hooks.setCustomCover = [](ManagedObject*, const QUrl&, const QByteArray&) { return false; };
    view->setHooks(hooks);

    // The pointer right of the line between red and green; a point just
    // left of that line shows, magnified towards the pointer, the green
    // from the line's other side.
    const QPoint middle = rect.center() - rect.topLeft();
    const QPoint pointer = rect.center() + QPoint(30, 0);
    const QPoint watched = middle + QPoint(-2, -10);
    ASSERT_EQ(before.pixelColor(watched).rgb(), qRgb(255, 0, 0));
    QMimeData picture;
    picture.setImageData(QImage(8, 8, QImage::Format_RGB32));
    QDragEnterEvent enter(pointer, Qt::CopyAction, &picture, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &enter);
    clock->advance(QUCoverViewLayers::DragEffectSeconds);
    const QImage bulging = view->viewport()->grab(rect).toImage();
    const QColor magnified = bulging.pixelColor(watched);
    EXPECT_GT(magnified.green(), 180);
    EXPECT_LT(magnified.red(), 80);

    QDropEvent drop(QPointF(pointer), Qt::CopyAction, &picture, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &drop);
    clock->advance(QUCoverViewLayers::DragEffectSeconds);
    view->viewport()->grab();
    EXPECT_EQ(view->viewport()->grab(rect).toImage(), before);
}

// While a deleted cover shatters its neighbours keep their places, so they
// do not slide over the effect; the shelves are laid out again after it.
// With animations off nothing plays and the shelves close up at once.
TEST_F(CoverLayerFixture, TheLayoutWaitsWhileADeletedCoverShatters)
{
    for (const bool animationsOff : {false, true}) {
        SCOPED_TRACE(animationsOff ? "animations off" : "animations on");
        UserDefaults::standard().setBool(QUCoverView::AnimationsAreDisabledPreferenceName, animationsOff);
        QStringList titles;
        for (int i = 0; i < 4; ++i)
            titles.append(QStringLiteral("Film %1 %2").arg(animationsOff).arg(i));
        const QList<ManagedObject*> items = showItemsWithCovers(titles, Qt::darkRed, QUMovieMediumType);
        const auto clock = manualClock(20.0);
        view->viewport()->grab();
        const QRect thirdBefore = view->coverFrame(2);
        const QRect fourthBefore = view->coverFrame(3);

        context()->deleteObject(items[1]);
        save();
        QCoreApplication::processEvents();
        view->relayoutIfNeeded();
        ASSERT_EQ(view->coverCount(), 3);
        EXPECT_EQ(view->coverViewLayers()->isLayoutPaused(), !animationsOff);
        if (animationsOff) {
            EXPECT_NE(view->coverFrame(1), thirdBefore);
            continue;
        }
        EXPECT_EQ(view->coverFrame(1), thirdBefore);
        EXPECT_EQ(view->coverFrame(2), fourthBefore);
        // A resize waits too.
        view->resize(820, 600);
        QCoreApplication::processEvents();
        EXPECT_EQ(view->coverFrame(1), thirdBefore);

        clock->advance(CoverEffects::ShatterDuration + 0.01);
        EXPECT_TRUE(testsupport::eventually([&] {
            QCoreApplication::processEvents();
            return !view->coverViewLayers()->isLayoutPaused() && view->coverFrame(1) != thirdBefore;
        }));
        EXPECT_EQ(view->shelfLayout().coverFrames.size(), 3);
    }
}
