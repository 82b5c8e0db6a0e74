// Printing as a user does it: shelves chosen in the source list, File ▸
// Print…, the print dialog's preview under its progress panel, and Save as
// PDF through the file chooser, in the real application driven over the
// accessibility bus in a virtual display. The PDF is judged by poppler's
// tools.

#include "AccessibleDesktop.h"
#include "MainRoad.h"
#include "PdfJudge.h"
#include "PluginsLibrary.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using namespace e2e;

// Items of `shelf` titled "`prefix` 1" on, each with a blue cover when
// `covers` says so.
QList<pluginslibrary::Item> itemsOn(const QString& shelf, const QString& prefix, int count, bool covers)
{
    QList<pluginslibrary::Item> items;
    const QByteArray cover = covers ? pluginslibrary::pngCover(120, 180, pdfjudge::CoverBlue.rgb()) : QByteArray();
    for (int i = 1; i <= count; ++i) {
        pluginslibrary::Item item;
        item.values = {{QStringLiteral("title"), QStringLiteral("%1 %2").arg(prefix).arg(i)},
                       {QStringLiteral("type"), QStringLiteral("book")}};
        item.cover = cover;
        item.shelves = {shelf};
        items.append(item);
    }
    return items;
}

class PrintingEndToEnd : public AccessibleDesktopTest {};

TEST_F(PrintingEndToEnd, ALongLayoutCancelledThenTwoShelvesSavedAsAPdfWithTheirCovers)
{
    // A shelf long enough to be cancelled while it is laid out, and two
    // small ones printed together.
    QString problem;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(road.databasePath()).path()));
    ASSERT_FALSE(pluginslibrary::writeLibrary(road.databasePath(),
                                              itemsOn(QStringLiteral("Long Shelf"), QStringLiteral("Long"), 400, false)
                                                  + itemsOn(QStringLiteral("Shelf A"), QStringLiteral("Alpha"), 3, true)
                                                  + itemsOn(QStringLiteral("Shelf B"), QStringLiteral("Beta"), 2, true),
                                              &problem)
                     .isEmpty())
        << problem.toStdString();
    ASSERT_NO_FATAL_FAILURE(road.launch());
    // Until the first print, neither the web engine nor a graphics driver
    // (on this display, Mesa's, which brings LLVM) is loaded: every start
    // would pay for them in time and memory.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(road.pid()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    ASSERT_TRUE(mapped.contains("libQt6Widgets"));
    for (const char* library : {"libQt6WebEngineCore", "libGLX_mesa", "_dri.so"})
        EXPECT_FALSE(mapped.contains(library)) << library << " is loaded at start";

    const QString pdf = road.temporaryFolder() + QStringLiteral("/Printed Shelves.pdf");
    QString said;
    ASSERT_NO_FATAL_FAILURE(drive({QStringLiteral("select"), QStringLiteral("Shelves"), QStringLiteral("Long Shelf"),
                                   QStringLiteral("print-cancel"), QStringLiteral("select"), QStringLiteral("Shelves"),
                                   QStringLiteral("Shelf A|Shelf B"), QStringLiteral("print-pdf"),
                                   QStringLiteral("List"), pdf},
                                  &said));
    ASSERT_NO_FATAL_FAILURE(quit());

    // Each shelf starts on a page of its own, in the source list's order,
    // with its own items and covers only.
    const int pages = pdfjudge::pageCount(pdf);
    ASSERT_GE(pages, 2) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("\u2014 %1 pages").arg(pages))) << said.toStdString();
    QString all;
    int firstBeta = -1;
    for (int page = 1; page <= pages; ++page) {
        const QString text = pdfjudge::pageText(pdf, page);
        all += text;
        if (firstBeta < 0 && text.contains(QStringLiteral("Beta 1")))
            firstBeta = page;
        if (firstBeta < 0)
            EXPECT_FALSE(text.contains(QStringLiteral("Beta"))) << page;
        else
            EXPECT_FALSE(text.contains(QStringLiteral("Alpha"))) << page;
    }
    EXPECT_GT(firstBeta, 1);
    for (const QString& title : {QStringLiteral("Alpha 1"), QStringLiteral("Alpha 3"), QStringLiteral("Beta 2"),
                                 QStringLiteral("Shelf A"), QStringLiteral("Shelf B")})
        EXPECT_TRUE(all.contains(title)) << title.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("Long 1")));
    EXPECT_GT(pdfjudge::dotsOf(pdfjudge::pageImage(pdf, 1, 50), pdfjudge::isCoverBlue).count, 100);
}

}  // namespace
