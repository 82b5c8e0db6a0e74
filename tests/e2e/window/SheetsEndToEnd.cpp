#include "ApplicationMain.h"
#include "LibraryWindow.h"
#include "MainRoad.h"
#include "WindowDriving.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using namespace e2e;

constexpr int WaitMs = 60000;

bool anySheetOpen()
{
    return control<QPushButton>(QStringLiteral("cancel")) != nullptr;
}

void addShelves(LibraryWindow& window)
{
    QAction* create = menuItem(window, QStringLiteral("Create Shelf"));
    ASSERT_NE(create, nullptr);
    ASSERT_TRUE(create->isEnabled());

    // A shelf by name.
    create->trigger();
    ASSERT_TRUE(
        testsupport::eventually([] { return control<QLineEdit>(QStringLiteral("shelfName")) != nullptr; }, WaitMs));
    QTest::keyClicks(control<QLineEdit>(QStringLiteral("shelfName")), QStringLiteral("Garage"));
    QTest::mouseClick(control<QPushButton>(QStringLiteral("addShelf")), Qt::LeftButton);
    ASSERT_TRUE(testsupport::eventually([] { return !anySheetOpen(); }, WaitMs));

    // A smart shelf by a title rule, under the name the rule gives it.
    create->trigger();
    ASSERT_TRUE(
        testsupport::eventually([] { return control<QToolButton>(QStringLiteral("smartShelf")) != nullptr; }, WaitMs));
    QTest::mouseClick(control<QToolButton>(QStringLiteral("smartShelf")), Qt::LeftButton);
    ASSERT_TRUE(
        testsupport::eventually([] { return control<QComboBox>(QStringLiteral("queryRow0.key")) != nullptr; }, WaitMs));
    EXPECT_EQ(control<QComboBox>(QStringLiteral("queryRow0.key"))->currentText(), QStringLiteral("Title"));
    QTest::keyClicks(control<QLineEdit>(QStringLiteral("queryRow0.value")), QStringLiteral("Dune"));
    EXPECT_EQ(control<QLineEdit>(QStringLiteral("smartShelfName"))->placeholderText(),
              QStringLiteral("Title contains Dune"));
    QTest::mouseClick(control<QPushButton>(QStringLiteral("addSmartShelf")), Qt::LeftButton);
    ASSERT_TRUE(testsupport::eventually([] { return !anySheetOpen(); }, WaitMs));
}

}  // namespace

TEST(SheetsEndToEnd, CreateShelfAddsAShelfAndASmartShelf)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3"))) << "needs sqlite3 (scripts/setup installs it)";
    MainRoad road;
    const QProcessEnvironment environment = road.environment();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
        qputenv(name, environment.value(QString::fromLatin1(name)).toLocal8Bit());

    QByteArray programName("quindle-library-2");
    char* arguments[] = {programName.data(), nullptr};
    int count = 1;
    const int status = runApplication(count, arguments, [](LibraryWindow& window) {
        QTimer::singleShot(0, &window, [&window] {
            addShelves(window);
            window.close();
        });
    });
    EXPECT_EQ(status, 0);

    const auto shelvesOf = [&road](const QString& entity) {
        return road.query(QStringLiteral("SELECT t.name FROM AbstractManagedObject AS t "
                                         "JOIN Z_PRIMARYKEY AS k ON k.Z_ENT = t.Z_ENT "
                                         "WHERE k.Z_NAME = '%1' ORDER BY t.name")
                              .arg(entity));
    };
    EXPECT_TRUE(shelvesOf(QStringLiteral("YourShelf")).contains(QStringLiteral("Garage")))
        << shelvesOf(QStringLiteral("YourShelf")).join(u',').toStdString();
    EXPECT_TRUE(shelvesOf(QStringLiteral("SmartShelf")).contains(QStringLiteral("Title contains Dune")))
        << shelvesOf(QStringLiteral("SmartShelf")).join(u',').toStdString();
    EXPECT_EQ(road.query(QStringLiteral("PRAGMA integrity_check;")), QStringList{QStringLiteral("ok")});
}
