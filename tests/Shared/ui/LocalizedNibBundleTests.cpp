/*
 * Checks how the texts of a window are replaced by those of a string table chosen by form name and
 * preferred language. A test form is built in English with many kinds of widget, and a list of
 * cases knows how to read each text back and what its German form is. Tests first install the
 * tables for some preferred languages, then build forms, run the localizer and compare texts,
 * either with the list or with the snapshot of another form. The tables are scoped objects and
 * have to live as long as lookups are made.
 */
#include "../FormatterTestHelpers.h"
#include "BKLocalizedNibBundle.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// A settings window the way the application builds its forms: English
// texts, the form's name as the root's objectName.
struct TestForm {
    // Owns the whole form. The plain pointers below point into its object tree and must not be
    // used once the window is gone.
    std::unique_ptr<QMainWindow> window = std::make_unique<QMainWindow>();
    QMenu* fileMenu = nullptr;
    QAction* openAction = nullptr;
    QMenu* recentMenu = nullptr;
    QAction* clearAction = nullptr;
    QAction* refreshAction = nullptr;
    QGroupBox* options = nullptr;
    QCheckBox* showCovers = nullptr;
    QPushButton* apply = nullptr;
    QPushButton* iconWithoutText = nullptr;
    QLineEdit* search = nullptr;
    QLineEdit* filled = nullptr;
    QLabel* title = nullptr;
    QLabel* unknown = nullptr;
    QComboBox* kinds = nullptr;
    QTabWidget* tabs = nullptr;
    QTabBar* segments = nullptr;
    QToolButton* deleteButton = nullptr;
    QWidget* exempt = nullptr;
    QPushButton* exemptApply = nullptr;
    QLabel* exemptLabel = nullptr;
    QDockWidget* dock = nullptr;
    QDialog* otherForm = nullptr;

    // The name becomes the root's objectName, which picks the table when the localizer is called
    // without a table name.
    explicit TestForm(const QString& name = "TestForm")
    {
        window->setObjectName(name);
        window->setWindowTitle("Library Settings");

        fileMenu = window->menuBar()->addMenu("&File");
        openAction = fileMenu->addAction("&Open");
        fileMenu->addSeparator();
        recentMenu = fileMenu->addMenu("Recent");
        clearAction = recentMenu->addAction("Clear Menu");

        QToolBar* toolBar = window->addToolBar("toolbar");
        // One action reached on two paths must be translated once. A second lookup in the same
        // pass would find an entry for the German text and turn it into "FALSCH", so a double
        // translation cannot go unnoticed.
        toolBar->addAction(openAction);  // shared with the menu
        refreshAction = toolBar->addAction("Refresh");

        auto* central = new QWidget;
        auto* layout = new QVBoxLayout(central);
        options = new QGroupBox("Options");
        auto* optionsLayout = new QVBoxLayout(options);
        showCovers = new QCheckBox("Show covers");
        // A dynamic property that Qt itself does not show. It is translated next to the check
        // box's own text.
        showCovers->setProperty("alternateTitle", QString("Hide covers"));
        optionsLayout->addWidget(showCovers);
        layout->addWidget(options);

        apply = new QPushButton("Apply");
        apply->setToolTip("Apply the changes");
        layout->addWidget(apply);
        QPixmap pixmap(8, 8);
        pixmap.fill(Qt::red);
        // A button with an icon and an empty text. The table has an entry for the empty string, so
        // this text would become "LEER" if empty texts were looked up.
        iconWithoutText = new QPushButton(QIcon(pixmap), QString());
        layout->addWidget(iconWithoutText);

        // Has a placeholder but no text, while the next line edit has a text but no placeholder;
        // the two are translated independently.
        search = new QLineEdit;
        search->setPlaceholderText("Search");
        layout->addWidget(search);
        filled = new QLineEdit("Default text");
        layout->addWidget(filled);
        title = new QLabel("Title:");
        layout->addWidget(title);
        // With no entry in the table, the label has to keep its text instead of becoming empty.
        unknown = new QLabel("No entry for this");
        layout->addWidget(unknown);

        kinds = new QComboBox;
        kinds->addItems({"Books", "Movies", "Gadgets"});
        layout->addWidget(kinds);

        tabs = new QTabWidget;
        tabs->addTab(new QWidget, "General");
        tabs->addTab(new QWidget, "Advanced");
        layout->addWidget(tabs);
        segments = new QTabBar;
        segments->addTab("Day");
        segments->addTab("Week");
        layout->addWidget(segments);

        // Has an icon and an icon-only style, so its text is not visible and stays English, while
        // the tool tip, which can be seen, is translated.
        deleteButton = new QToolButton;
        deleteButton->setText("Delete");
        deleteButton->setToolTip("Remove the item");
        deleteButton->setIcon(QIcon(pixmap));
        deleteButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
        layout->addWidget(deleteButton);

        exempt = new QWidget;
        // Opts out the widget itself and everything below it. The texts inside repeat ones that
        // are translated elsewhere in the form, so only this property can explain why they stay
        // English.
        exempt->setProperty("shouldLocalize", false);
        exempt->setToolTip("Apply the changes");
        auto* exemptLayout = new QVBoxLayout(exempt);
        exemptApply = new QPushButton("Apply");
        exemptApply->setToolTip("Apply the changes");
        exemptLayout->addWidget(exemptApply);
        exemptLabel = new QLabel("Title:");
        exemptLayout->addWidget(exemptLabel);
        layout->addWidget(exempt);

        window->setCentralWidget(central);

        // A dock widget is titled through its windowTitle but belongs to this form, so it is
        // translated with it.
        dock = new QDockWidget("Details", window.get());
        window->addDockWidget(Qt::RightDockWidgetArea, dock);

        // A child of the window in the object tree, yet a window of its own: localizing the main
        // window must not touch its title.
        otherForm = new QDialog(window.get());
        otherForm->setWindowTitle("Other Dialog");
    }
};

using Tables = testhelpers::ScopedStringTables;

struct TextCase {
    const char* what;
    // Reads the text at the time of the call from whichever form is passed in, so one case serves
    // translated and untouched forms alike.
    std::function<QString(const TestForm&)> text;
    const char* german;  // nullptr: stays as built
};

const QList<TextCase>& textCases()
{
    // An empty German text means that the result must be empty, while nullptr means that it must
    // equal the text of an untouched form. Widgets with several labels are read as one string
    // joined by a bar, which checks the order of the labels too. The menu title and the menu bar
    // item are read on two paths, from the menu and from its action.
    static const QList<TextCase> cases = {
        {"window title", [](const TestForm& f) { return f.window->windowTitle(); }, "Bibliothekseinstellungen"},
        {"menu title", [](const TestForm& f) { return f.fileMenu->title(); }, "&Ablage"},
        {"menu bar item", [](const TestForm& f) { return f.fileMenu->menuAction()->text(); }, "&Ablage"},
        {"menu item, also on the tool bar, translated once", [](const TestForm& f) { return f.openAction->text(); },
         "Ö&ffnen"},
        {"submenu title", [](const TestForm& f) { return f.recentMenu->title(); }, "Zuletzt benutzt"},
        {"item inside the submenu", [](const TestForm& f) { return f.clearAction->text(); }, "Menü leeren"},
        {"tool bar action", [](const TestForm& f) { return f.refreshAction->text(); }, "Aktualisieren"},
        {"group box title", [](const TestForm& f) { return f.options->title(); }, "Optionen"},
        {"check box title", [](const TestForm& f) { return f.showCovers->text(); }, "Cover zeigen"},
        {"alternate title", [](const TestForm& f) { return f.showCovers->property("alternateTitle").toString(); },
         "Cover verbergen"},
        {"button title", [](const TestForm& f) { return f.apply->text(); }, "Anwenden"},
        {"button tool tip", [](const TestForm& f) { return f.apply->toolTip(); }, "Änderungen anwenden"},
        {"empty button title", [](const TestForm& f) { return f.iconWithoutText->text(); }, ""},
        {"placeholder", [](const TestForm& f) { return f.search->placeholderText(); }, "Suchen"},
        {"empty line edit", [](const TestForm& f) { return f.search->text(); }, ""},
        {"line edit text", [](const TestForm& f) { return f.filled->text(); }, "Vorgabetext"},
        {"label", [](const TestForm& f) { return f.title->text(); }, "Titel:"},
        {"text without an entry", [](const TestForm& f) { return f.unknown->text(); }, nullptr},
        {"combo items",
         [](const TestForm& f) {
             return QStringList{f.kinds->itemText(0), f.kinds->itemText(1), f.kinds->itemText(2)}.join('|');
         },
         "Bücher|Filme|Gadgets"},
        {"tab labels", [](const TestForm& f) { return f.tabs->tabText(0) + '|' + f.tabs->tabText(1); },
         "Allgemein|Erweitert"},
        {"segment labels", [](const TestForm& f) { return f.segments->tabText(0) + '|' + f.segments->tabText(1); },
         "Tag|Woche"},
        {"icon-only button title", [](const TestForm& f) { return f.deleteButton->text(); }, nullptr},
        {"icon-only button tool tip", [](const TestForm& f) { return f.deleteButton->toolTip(); }, "Objekt entfernen"},
        {"opted-out view's tool tip", [](const TestForm& f) { return f.exempt->toolTip(); }, nullptr},
        {"button below an opted-out view", [](const TestForm& f) { return f.exemptApply->text(); }, nullptr},
        {"tool tip below an opted-out view", [](const TestForm& f) { return f.exemptApply->toolTip(); }, nullptr},
        {"label below an opted-out view", [](const TestForm& f) { return f.exemptLabel->text(); }, nullptr},
        {"dock title", [](const TestForm& f) { return f.dock->windowTitle(); }, "Einzelheiten"},
        {"another form's dialog", [](const TestForm& f) { return f.otherForm->windowTitle(); }, nullptr},
    };
    return cases;
}

// Keeps the order of the cases, so two snapshots can be compared as they are and a difference in
// one widget shows up at its place in the list.
QStringList snapshot(const TestForm& form)
{
    QStringList texts;
    for (const TextCase& c : textCases())
        texts.append(c.text(form));
    return texts;
}

TEST(LocalizedNibBundleTest, GermanTableTranslatesTheFormsTexts)
{
    Tables tables({"de"});
    // Never localized; it supplies the expected text for the cases that stay as built.
    const TestForm english;
    TestForm form;
    BKLocalizedNibBundle::localizeWindow(form.window.get(), "TestForm");
    for (const TextCase& c : textCases()) {
        SCOPED_TRACE(c.what);
        // The pointer is tested and not its content, so that an empty expected text is still
        // compared as such.
        const QString expected = c.german ? QString::fromUtf8(c.german) : c.text(english);
        EXPECT_EQ(c.text(form), expected);
    }
}

TEST(LocalizedNibBundleTest, TableNamedAfterTheRootAndTranslatedOnlyOnce)
{
    Tables tables({"de"});
    // One form is localized through its objectName and the other through an explicit table name.
    // Both lead to the same table, so the results must agree everywhere.
    TestForm byName;
    BKLocalizedNibBundle::localizeWindow(byName.window.get());
    TestForm explicitly;
    BKLocalizedNibBundle::localizeWindow(explicitly.window.get(), "TestForm");
    EXPECT_EQ(snapshot(byName), snapshot(explicitly));

    // A second pass looks the translations up, which are no keys (but for
    // the one that is, on purpose): only that one may change.
    BKLocalizedNibBundle::localizeWindow(explicitly.window.get(), "TestForm");
    // The text went from "&Open" to "Ö&ffnen" in the first pass, and the second pass found that as
    // a key. This also shows that the second pass really ran and did not simply stop.
    EXPECT_EQ(explicitly.openAction->text(), "FALSCH");
    // Puts the text of the first pass back, since the snapshots would otherwise differ at this one
    // entry.
    explicitly.openAction->setText(byName.openAction->text());
    EXPECT_EQ(snapshot(byName), snapshot(explicitly));
}

TEST(LocalizedNibBundleTest, NothingChangesWithoutAForeignTable)
{
    struct Case {
        const char* what;
        QStringList languages;
        const char* formName;
        // With nullptr the localizer is called without a table name and has to rely on the root's
        // name; an empty string is passed on as an empty table name.
        const char* table;
    };
    const Case cases[] = {
        {"English preferred, English table", {"en"}, "EnglishForm", "EnglishForm"},
        {"English preferred, only a German table", {"en"}, "TestForm", "TestForm"},
        {"German preferred, no table of that name", {"de"}, "NoSuchForm", "NoSuchForm"},
        {"German preferred, root without a name", {"de"}, "", nullptr},
        {"empty table name", {"de"}, "TestForm", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tables tables(c.languages);
        // Both forms are built alike under the same tables, so a difference between their
        // snapshots can only come from the localizer.
        const TestForm english(c.formName);
        TestForm form(c.formName);
        if (c.table)
            BKLocalizedNibBundle::localizeWindow(form.window.get(), c.table);
        else
            BKLocalizedNibBundle::localizeWindow(form.window.get());
        EXPECT_EQ(snapshot(form), snapshot(english));
    }
    // A null window has to be accepted by both forms of the call. The tables of the loop are
    // already gone here, so no test table is installed.
    BKLocalizedNibBundle::localizeWindow(nullptr, "TestForm");
    BKLocalizedNibBundle::localizeWindow(nullptr);
}

TEST(LocalizedNibBundleTest, GermanPreferredOverEnglishUsesTheGermanTable)
{
    Tables tables({"de", "en"});
    // This form has a table in both languages. The order of the preferred languages decides:
    // German stands first here, while the same form stays English when English alone is preferred.
    TestForm form("EnglishForm");
    BKLocalizedNibBundle::localizeWindow(form.window.get());
    EXPECT_EQ(form.apply->text(), "Anwenden");
}

TEST(LocalizedNibBundleTest, LooksUpSingleStringsAndLoneMenus)
{
    Tables tables({"de"});
    // The table has an entry for the empty text; it is never asked for.
    ASSERT_EQ(LocalizedStrings::lookup("", "TestForm"), std::optional<QString>("LEER"));
    // Empty text gives no value at all, even though an entry exists for it. Text without an entry,
    // or a table that does not exist, gives the text itself back, so a caller can use the result
    // without a further check for a missing translation.
    EXPECT_EQ(BKLocalizedNibBundle::localizedStringForString("", "TestForm"), std::nullopt);
    EXPECT_EQ(BKLocalizedNibBundle::localizedStringForString("Apply", "TestForm"), std::optional<QString>("Anwenden"));
    EXPECT_EQ(BKLocalizedNibBundle::localizedStringForString("Unknown", "TestForm"), std::optional<QString>("Unknown"));
    EXPECT_EQ(BKLocalizedNibBundle::localizedStringForString("Apply", "NoSuchForm"), std::optional<QString>("Apply"));

    // A context menu built on its own, with an exempt item.
    QMenu menu("Recent");
    // Two items with the same text, so that the property set on the second is the only difference
    // between them.
    QAction* clear = menu.addAction("Clear Menu");
    QAction* exempt = menu.addAction("Clear Menu");
    exempt->setProperty("shouldLocalize", false);
    // The menu has no parent and no window, so the table is named in the call instead of being
    // taken from a root.
    BKLocalizedNibBundle::localizeStringsInObject(&menu, "TestForm");
    EXPECT_EQ(menu.title(), "Zuletzt benutzt");
    EXPECT_EQ(clear->text(), "Menü leeren");
    EXPECT_EQ(exempt->text(), "Clear Menu");
    // A null object has to be accepted as well.
    BKLocalizedNibBundle::localizeStringsInObject(nullptr, "TestForm");
}

TEST(LocalizedNibBundleTest, ToolButtonsWithTextOrActionsAreTranslated)
{
    Tables tables({"de"});
    // A plain widget serves as the root here; no main window is needed, only the object name that
    // selects the table.
    QWidget root;
    root.setObjectName("TestForm");
    auto* textOnly = new QToolButton(&root);
    textOnly->setText("Delete");  // icon-only style, but no icon: shows its text
    // Has an icon like the form's delete button, but a style that shows the text beside it, so the
    // text is translated. Icon and style have to be taken together to tell whether a text is
    // visible.
    auto* besideIcon = new QToolButton(&root);
    besideIcon->setText("Delete");
    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::blue);
    besideIcon->setIcon(QIcon(pixmap));
    besideIcon->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The button takes its text from its default action. The checks below look at both, since
    // translating the action has to reach the button as well.
    auto* withAction = new QToolButton(&root);
    auto* refresh = new QAction("Refresh", &root);
    withAction->setDefaultAction(refresh);
    auto* withMenu = new QPushButton("Apply", &root);
    // This menu opens from a push button instead of a menu bar, and its items have to be found all
    // the same.
    auto* menu = new QMenu(&root);
    QAction* inMenu = menu->addAction("Clear Menu");
    withMenu->setMenu(menu);

    BKLocalizedNibBundle::localizeWindow(&root);
    EXPECT_EQ(textOnly->text(), "Löschen");
    EXPECT_EQ(besideIcon->text(), "Löschen");
    EXPECT_EQ(refresh->text(), "Aktualisieren");
    EXPECT_EQ(withAction->text(), "Aktualisieren");
    EXPECT_EQ(withMenu->text(), "Anwenden");
    EXPECT_EQ(inMenu->text(), "Menü leeren");
}

}  // namespace
