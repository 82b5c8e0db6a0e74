/*
 * Checks that text is stripped of control characters, cut to a limit with a note of the loss, and
 * cut likewise on its way to the Qt log. Lengths and dropped counts are in UTF-16 units, as
 * QString measures them.
 */
#include "SafeText.h"

#include <QDebug>
#include <QList>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

TEST(SafeText, ControlCharactersOtherThanTabsAndLineBreaksGo)
{
    struct Case {
        const char* name;
        QString text;
        QString kept;
    };
    // The control character literal is split after \x1f because the hex escape would swallow the
    // following b as another digit.
    const QList<Case> cases = {
        {"plain text", QStringLiteral("Dune"), QStringLiteral("Dune")},
        {"NUL anywhere", QChar(0) + QStringLiteral("Du") + QChar(0) + QStringLiteral("ne") + QChar(0),
         QStringLiteral("Dune")},
        {"every other C0 control",
         QStringLiteral("a\x01\x07\x08\x0b\x0c\x1b\x1f"
                        "b"),
         QStringLiteral("ab")},
        {"tab and line breaks stay", QStringLiteral("a\tb\nc\r\nd"), QStringLiteral("a\tb\nc\r\nd")},
        {"DEL and non-ASCII stay", QStringLiteral("\x7f\u00e9\u2028"), QStringLiteral("\x7f\u00e9\u2028")},
        {"only controls", QString(QChar(0)) + QChar(0x1B), QStringLiteral("")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafeText::withoutControlCharacters(c.text), c.kept) << c.name;
    // Needs isNull, as QString's == treats null and empty as equal.
    EXPECT_TRUE(SafeText::withoutControlCharacters(QString()).isNull()) << "nil stays nil";
}

TEST(SafeText, LongTextIsCutWithANoteOfWhatWasDropped)
{
    EXPECT_EQ(SafeText::capped(QStringLiteral("abcdef"), 6), QStringLiteral("abcdef"));
    EXPECT_EQ(SafeText::capped(QStringLiteral("abcdefgh"), 6), QStringLiteral("abcdef … (2 more characters dropped)"));
    const QString tenMegabytes(10 * 1024 * 1024, u'7');
    const QString cut = SafeText::capped(tenMegabytes);
    EXPECT_TRUE(cut.startsWith(QString(SafeText::MaximumLength, u'7')));
    EXPECT_TRUE(cut.endsWith(
        QStringLiteral(" … (%1 more characters dropped)").arg(tenMegabytes.size() - SafeText::MaximumLength)));
    EXPECT_LT(cut.size(), SafeText::MaximumLength + 64);

    // A character outside the first plane is never cut in half.
    const QString clef = QStringLiteral("ab\U0001D11Ecd");
    // The clef takes two units, so the text has 6. A cap of 3 would split the pair and falls back
    // to 2, dropping 4; a cap of 4 keeps it and drops 2.
    EXPECT_EQ(SafeText::capped(clef, 3), QStringLiteral("ab … (4 more characters dropped)"));
    EXPECT_EQ(SafeText::capped(clef, 4), QStringLiteral("ab\U0001D11E … (2 more characters dropped)"));
}

TEST(SafeText, LogLinesAreCappedBeforeTheyReachTheLog)
{
    // Static, so that the lambda can reach it without a capture, which a plain function pointer
    // handler rules out.
    static QStringList lines;
    lines.clear();
    const QtMessageHandler original =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& line) { lines.append(line); });
    // Called after the capturing handler is installed, which therefore receives lines already cut.
    SafeText::capLogLines();
    SafeText::capLogLines();  // once is enough; a second call changes nothing
    const QString tenMegabytes(10 * 1024 * 1024, u'u');
    qWarning().noquote() << "echoed:" << tenMegabytes;
    qInfo("a line of normal length");
    // Restored before the assertions, since a failed ASSERT returns at once and would leave the
    // capturing handler in place.
    qInstallMessageHandler(original);

    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("echoed: uuu")));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" more characters dropped)")));
    EXPECT_LT(lines[0].size(), SafeText::MaximumLength + 64);
    EXPECT_EQ(lines[1], QStringLiteral("a line of normal length"));
}

}  // namespace
