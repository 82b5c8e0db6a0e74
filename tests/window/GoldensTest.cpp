#include "WindowTestSupport.h"

#include "BKMetalTableHeaderView.h"
#include "LibraryWindow.h"
#include "QUOutBadgeView.h"
#include "QUStringWithIconAndCountTextFieldCell.h"

#include <QDir>
#include <QImage>
#include <QStandardItemModel>

// The window's look against pictures kept in tests/data/window/goldens.
// scripts/regenerate-goldens writes them again (QL_REGENERATE_GOLDENS=1)
// after a change of look that is meant.

namespace {

QString goldenPath(const QString& name)
{
    return testsupport::dataPath(QStringLiteral("window/goldens/") + name + QStringLiteral(".png"));
}

QImage rendered(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
    return image;
}

// Differences of a few levels are rendering noise; a picture matches when
// at most one pixel in a hundred differs by more.
constexpr int ChannelTolerance = 24;
constexpr double PixelFraction = 0.01;

void expectMatchesGolden(const QImage& image, const QString& name)
{
    const QString path = goldenPath(name);
    if (qEnvironmentVariableIsSet("QL_REGENERATE_GOLDENS")) {
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(image.save(path)) << path.toStdString();
        return;
    }
    const QImage golden = QImage(path).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(golden.isNull()) << "no golden picture " << path.toStdString() << " (scripts/regenerate-goldens)";
    ASSERT_EQ(golden.size(), image.size()) << name.toStdString();
    qint64 differing = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb a = image.pixel(x, y);
            const QRgb b = golden.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > ChannelTolerance || std::abs(qGreen(a) - qGreen(b)) > ChannelTolerance
                || std::abs(qBlue(a) - qBlue(b)) > ChannelTolerance
                || std::abs(qAlpha(a) - qAlpha(b)) > ChannelTolerance)
                ++differing;
        }
    }
    const qint64 allowed = qint64(double(image.width()) * image.height() * PixelFraction);
    if (differing > allowed) {
        const QString seen = QDir::temp().filePath(name + QStringLiteral("-seen.png"));
        image.save(seen);
        ADD_FAILURE() << name.toStdString() << ": " << differing << " pixels differ (at most " << allowed
                      << "); this run's picture is " << seen.toStdString();
    }
}

using Goldens = windowtest::ShelvesFixture;

}  // namespace

TEST_F(Goldens, TheWindowOfANewLibrary)
{
    view.reset();
    LibraryWindow window(document.get());
    window.resize(1024, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    windowtest::endEvent();
    expectMatchesGolden(rendered(window), QStringLiteral("window-1024x700"));
}

TEST_F(Goldens, ASourceListRowTheHeadersAndTheLoanBadge)
{
    medium(QStringLiteral("Dune"));
    context()->processPendingChangesAndSave();
    windowtest::endEvent();
    view->resize(230, 120);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    windowtest::endEvent();
    const QRect row = view->visualRect(rowOf(library()));
    ASSERT_TRUE(row.isValid());
    expectMatchesGolden(rendered(*view).copy(row.translated(view->viewport()->pos())),
                        QStringLiteral("source-list-row"));

    QStandardItemModel model(1, 3);
    model.setHorizontalHeaderLabels({QString(), QStringLiteral("Title"), QStringLiteral("Creators")});
    BKMetalTableHeaderView header;
    header.setModel(&model);
    header.resize(360, 22);
    header.setSortIndicatorShown(true);
    header.setSortIndicator(1, Qt::AscendingOrder);
    header.resizeSection(0, 24);
    header.resizeSection(1, 200);
    expectMatchesGolden(rendered(header), QStringLiteral("table-headers"));

    QUOutBadgeView badge;
    badge.resize(80, 80);
    badge.setDueDate(QDate::currentDate().addDays(3));
    expectMatchesGolden(rendered(badge), QStringLiteral("loan-badge-out"));
    badge.setDueDate(QDate::currentDate().addDays(-3));
    expectMatchesGolden(rendered(badge), QStringLiteral("loan-badge-late"));
}
