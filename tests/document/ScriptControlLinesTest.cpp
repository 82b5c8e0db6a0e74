/*
 * Checks how script files become menu entries: reading control lines from a script's comments,
 * finding the place in a menu, and deciding which files in a folder may be offered as commands.
 * The first two tests work on strings and lists in memory. The last one builds a real script
 * folder in a private home and reaches the control lines through the commands made from its files.
 * A position of -1 means that none was given, and an index of -1 that nothing matched.
 */
#include "CSMCommand.h"
#include "CSMControlLines.h"
#include "CSMMenuPositions.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using Entry = CSMControlLines::MenuEntry;
using ParseError = CSMControlLines::ParseError;

namespace {

// One script text with everything expected from parsing it. A null title or path means the line is
// absent or was rejected, which differs from an empty title: "[4]" alone gives the title "" at
// position 4.
struct ControlLinesCase {
    const char* name;
    const char* text;
    const char* prefix;
    // Expected: title (null: none), its position, the path (titles joined by
    // "|", null: none), key, modifiers and the errors' keyword, line and
    // character.
    const char* title;
    // Compared only when a title is expected; -1 means the title had no number in brackets.
    double titlePosition;
    const char* path;
    const char* key;
    int modifiers;
    // Characters count from zero and lines from one, with empty lines left out. In "# Menu Title:
    // [] Nothing" the closing bracket is character 15, and the line is number 2 although an empty
    // line stands before it.
    QList<ParseError> errors;
};

// Flattens a path into one string for comparison and marks only entries that have a position, so
// "File, [3] Export" becomes "File|[3]Export".
QString joinedPath(const QList<Entry>& path)
{
    QStringList parts;
    for (const Entry& entry : path)
        parts.append(entry.position >= 0 ? QStringLiteral("[%1]%2").arg(entry.position).arg(entry.title) : entry.title);
    return parts.join(QLatin1Char('|'));
}

}  // namespace

TEST(ScriptControlLines, linesAreReadAsWritten)
{
    using M = CSMControlLines::Modifier;
    const QString title = QStringLiteral("Menu Title:");
    const QString path = QStringLiteral("Menu Path:");
    const QString shortcut = QStringLiteral("Menu Keyboard Shortcut:");
    // Inside quotes a doubled quote stands for one, and a comma does not split. In a shortcut the
    // last word is the key even if it names a modifier: "ctrl-shift" keeps Control, leaves the key
    // empty and reports an error at 36, the end of the text. "alt F5" also reports an error but
    // keeps "F5" as the key.
    const ControlLinesCase cases[] = {
        {"no control lines", "#!/bin/sh\necho hi\n", "#", nullptr, -1, nullptr, "", 0, {}},
        {"position 0", "#!/bin/sh\n# Menu Title: [0] First\n", "#", "First", 0, nullptr, "", 0, {}},
        {"single quotes doubled", "# menu title: 'Tom''s List'", "#", "Tom's List", -1, nullptr, "", 0, {}},
        {"double quotes keep commas", "#Menu Title:[2.5]\"A, \"\"B\"\"\"", "#", "A, \"B\"", 2.5, nullptr, "", 0, {}},
        {"spaces between words", "#   MENU   title :  Spaced  ", "#", "Spaced", -1, nullptr, "", 0, {}},
        {"empty title", "# Menu Title: [4]", "#", "", 4, nullptr, "", 0, {}},
        {"path into File", "#!/bin/sh\n# Menu Path: File, [3] Export\n", "#", nullptr, -1, "File|[3]Export", "", 0, {}},
        {"path with trailing text", "# Menu Path: 'File' x", "#", nullptr, -1, nullptr, "", 0, {{path, 1, 20}}},
        {"bracket without number",
         "#!/bin/sh\n\n# Menu Title: [] Nothing",
         "#",
         nullptr,
         -1,
         nullptr,
         "",
         0,
         {{title, 2, 15}}},
        {"bracket not closed", "# Menu Title: [3 Three", "#", nullptr, -1, nullptr, "", 0, {{title, 1, 17}}},
        {"quote not closed", "# Menu Title: \"Open", "#", nullptr, -1, nullptr, "", 0, {{title, 1, 19}}},
        {"errors do not stop reading",
         "# Menu Title: [x]\n# Menu Title: Good",
         "#",
         "Good",
         -1,
         nullptr,
         "",
         0,
         {{title, 1, 15}}},
        {"command shift s",
         "# Menu Keyboard Shortcut: command-shift-s",
         "#",
         nullptr,
         -1,
         nullptr,
         "s",
         M::Command | M::Shift,
         {}},
        {"command asterisk", "# Menu Keyboard Shortcut: command *", "#", nullptr, -1, nullptr, "*", M::Command, {}},
        {"asterisk alone", "# Menu Keyboard Shortcut: *", "#", nullptr, -1, nullptr, "*", 0, {}},
        {"control option hyphen",
         "# Menu Keyboard Shortcut: control option -",
         "#",
         nullptr,
         -1,
         nullptr,
         "-",
         M::Control | M::Option,
         {}},
        {"symbols",
         "# Menu Keyboard Shortcut: \u2318\u21e7K",
         "#",
         nullptr,
         -1,
         nullptr,
         "K",
         M::Command | M::Shift,
         {}},
        {"long token at end",
         "# Menu Keyboard Shortcut: ctrl-shift",
         "#",
         nullptr,
         -1,
         nullptr,
         "",
         M::Control,
         {{shortcut, 1, 36}}},
        {"key longer than one",
         "# Menu Keyboard Shortcut: alt F5",
         "#",
         nullptr,
         -1,
         nullptr,
         "F5",
         M::Option,
         {{shortcut, 1, 30}}},
        {"other prefix ignored", "// Menu Title: Not Mine\n# Menu Title: Mine", "#", "Mine", -1, nullptr, "", 0, {}},
        {"executable prefix", "// Menu Title: Tool", "//", "Tool", -1, nullptr, "", 0, {}},
        {"no prefix, no lines", "# Menu Title: X", "", nullptr, -1, nullptr, "", 0, {}},
    };
    for (const ControlLinesCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CSMControlLines lines = CSMControlLines::parse(QString::fromUtf8(c.text), QString::fromUtf8(c.prefix));
        // The flag is checked for cases without a title too, so a rejected line may not leave one
        // behind.
        EXPECT_EQ(lines.hasTitle, c.title != nullptr);
        if (c.title) {
            EXPECT_EQ(lines.title.title, QString::fromUtf8(c.title));
            EXPECT_EQ(lines.title.position, c.titlePosition);
        }
        EXPECT_EQ(lines.hasPath, c.path != nullptr);
        if (c.path) {
            EXPECT_EQ(joinedPath(lines.path), QString::fromUtf8(c.path));
        }
        EXPECT_EQ(lines.keyEquivalent, QString::fromUtf8(c.key));
        EXPECT_EQ(lines.modifiers, c.modifiers);
        // The whole list is compared, so an unexpected error fails a case as much as a missing
        // one.
        EXPECT_EQ(lines.errors, c.errors);
    }
    // The numbers go into the message just as they are stored in the error.
    EXPECT_EQ(CSMControlLines::errorDescription(QStringLiteral("/s/a.sh"), {title, 2, 15}),
              QStringLiteral("Script '/s/a.sh': parsing error on 'Menu Title:' line 2 at character 15"));
}

TEST(ScriptMenuPositions, itemsGoAfterTheFirstNOrdinaryItems)
{
    using Item = CSMMenuPositions::Item;
    // Export is the only submenu, and "a" is a script placed earlier at 2.5, which its tag
    // records. The other entries are ordinary items.
    const QList<Item> menu = {{QStringLiteral("Open")},
                              {QStringLiteral("Close")},
                              {QStringLiteral("a"), false, true, CSMMenuPositions::tagForPosition(2.5)},
                              {QStringLiteral("Export"), true},
                              {QStringLiteral("Print")}};
    // A new item goes behind entries standing at or before its position: 2.4 lands before the
    // script at 2.5, and 2.5 lands after it. A negative position, or one past the last item, goes
    // to the end, index 5.
    struct Case {
        double position;
        qsizetype index;
    };
    // The script at 2.5 sets the running place to 2.5, so Export stands at
    // 3.5 and Print at 4.5.
    for (const Case& c : {Case{-1, 5}, Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{2.4, 2}, Case{2.5, 3}, Case{3, 3},
                          Case{3.5, 4}, Case{4, 4}, Case{40, 5}})
        EXPECT_EQ(CSMMenuPositions::insertionIndex(menu, c.position), c.index) << c.position;
    // Tags are whole numbers on a scale of 10000 to one, so 0.00004 comes to 0.
    EXPECT_EQ(CSMMenuPositions::tagForPosition(-1), -10000);
    EXPECT_EQ(CSMMenuPositions::tagForPosition(0.00004), 0);

    // A matching title wins over the position, here 9, which lies beyond the menu. Without a title
    // the position decides, and with neither there is no match.
    EXPECT_EQ(CSMMenuPositions::matchingSubmenu(menu, {QStringLiteral("Export"), 9}), 3);
    EXPECT_EQ(CSMMenuPositions::matchingSubmenu(menu, {QStringLiteral("Open"), -1}), -1) << "no submenu";
    EXPECT_EQ(CSMMenuPositions::matchingSubmenu(menu, {QString(), 2}), 3) << "the first submenu at or after place 2";
    EXPECT_EQ(CSMMenuPositions::matchingSubmenu(menu, {QString(), -1}), -1);
}

TEST(ScriptCommands, kindsComeFromTheFileAndOthersWritableFilesAreNotOffered)
{
    testsupport::IsolatedHome home;
    const QString folder = home.filePath(QStringLiteral("Scripts"));
    // Creates Scripts along with Web, as the parent folder does not exist yet.
    QDir().mkpath(folder + QStringLiteral("/Web"));
    // Permissions are set after writing, which makes them exact whatever the process's umask is.
    const auto write = [&](const QString& name, const QByteArray& text, QFile::Permissions permissions) {
        testsupport::writeFile(folder + QLatin1Char('/') + name, text);
        QFile::setPermissions(folder + QLatin1Char('/') + name, permissions);
    };
    // Access for the owner alone; the refused variants below add a single write bit for the group
    // or for others.
    const QFile::Permissions mine = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    write(QStringLiteral("Web/Publish.sh"), "#!/bin/sh\n# Menu Title: [1] Publish Now\n", mine);
    write(QStringLiteral("count.py"), "#!/usr/bin/python3\nimport dbus\n# Menu Keyboard Shortcut: ctrl-k\n", mine);
    write(QStringLiteral("notes.txt"), "just text\n", mine);
    write(QStringLiteral("shared.sh"), "#!/bin/sh\n", mine | QFile::WriteGroup);
    write(QStringLiteral("world.sh"), "#!/bin/sh\n", mine | QFile::WriteOther);
    write(QStringLiteral("plain.sh"), "echo no interpreter line\n", mine);
    // A compiled program has no interpreter line, so it covers the other comment prefix, "//".
    QFile::copy(QStringLiteral("/bin/true"), folder + QStringLiteral("/true"));
    QFile::setPermissions(folder + QStringLiteral("/true"), mine);
    QFile::link(folder + QStringLiteral("/Web/Publish.sh"), folder + QStringLiteral("/link.sh"));

    const std::unique_ptr<CSMCommand> publish =
        CSMCommand::commandInDirectory(folder, QStringLiteral("Web/Publish.sh"));
    // Fatal, since the next lines dereference the pointer, which is null for a refused file.
    ASSERT_TRUE(publish);
    EXPECT_EQ(publish->commentLinePrefix(), QStringLiteral("#"));
    // The default name drops the folder and the extension. The title from the control line is kept
    // apart from it, without its "[1]".
    EXPECT_EQ(publish->defaultMenuItemName(), QStringLiteral("Publish"));
    EXPECT_EQ(publish->controlLines().title.title, QStringLiteral("Publish Now"));
    const std::unique_ptr<CSMCommand> python = CSMCommand::commandInDirectory(folder, QStringLiteral("count.py"));
    ASSERT_TRUE(python);
    EXPECT_EQ(python->controlLines().keyEquivalent, QStringLiteral("k"));
    const std::unique_ptr<CSMCommand> program = CSMCommand::commandInDirectory(folder, QStringLiteral("true"));
    ASSERT_TRUE(program);
    EXPECT_EQ(program->commentLinePrefix(), QStringLiteral("//"));
    EXPECT_FALSE(program->controlLines().hasTitle);
    // The link points to a script accepted above, so it is refused for being a link. Web is a
    // folder, and plain.sh is executable but has no interpreter line.
    for (const char* refused : {"notes.txt", "shared.sh", "world.sh", "plain.sh", "link.sh", "missing.sh", "Web"})
        EXPECT_FALSE(CSMCommand::commandInDirectory(folder, QString::fromUtf8(refused))) << refused;

    // A folder others may write makes everything in it unsafe.
    QFile::setPermissions(folder + QStringLiteral("/Web"), mine | QFile::WriteOther | QFile::ExeOther);
    // The script itself has not changed since it was accepted above; only its folder's permissions
    // differ.
    EXPECT_FALSE(CSMCommand::commandInDirectory(folder, QStringLiteral("Web/Publish.sh")));

    // The library is passed as an encoded URL and not as a path, so the space in its name becomes
    // %20.
    EXPECT_EQ(CSMCommand::argumentsForTaskLaunch(QUrl::fromLocalFile(QStringLiteral("/l/Library 2.sqlite"))),
              (QStringList{QStringLiteral("-pid"), QString::number(QCoreApplication::applicationPid()),
                           QStringLiteral("-datafileURL"), QStringLiteral("file:///l/Library%202.sqlite")}));
    // An empty URL leaves out the -datafileURL pair, and only -pid and its value remain.
    EXPECT_EQ(CSMCommand::argumentsForTaskLaunch({}).size(), 2);
}
