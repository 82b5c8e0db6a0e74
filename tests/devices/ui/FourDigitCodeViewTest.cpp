// The code view driven as a user does, with QTest keys and clicks: digits
// fill the fields and send the code when all four are set, letters are
// refused, Backspace wraps, a paste of "1234" is typed, a click picks the
// field under the pointer, and assistive technology reads the digits.

#include "QUDevicePairingFourDigitInputCodeView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class CodeView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view.resize(232, 56);
        view.show();
        view.setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    QUDevicePairingFourDigitInputCodeView view;
    QSignalSpy entered{&view, &QUDevicePairingFourDigitInputCodeView::codeEntered};
};

}  // namespace

TEST_F(CodeView, FourDigitsSendTheCodeOnceAndWrapToTheFirstField)
{
    QTest::keyClicks(&view, QStringLiteral("1234"));
    ASSERT_EQ(entered.size(), 1);
    EXPECT_EQ(entered.takeFirst().at(0).toString(), QStringLiteral("1234"));
    EXPECT_EQ(view.editingDigitIndex(), 0);

    // Every further digit overwrites a field and sends the new code.
    QTest::keyClick(&view, Qt::Key_9);
    ASSERT_EQ(entered.size(), 1);
    EXPECT_EQ(entered.takeFirst().at(0).toString(), QStringLiteral("9234"));
}

TEST_F(CodeView, LettersAreRefused)
{
    QTest::keyClicks(&view, QStringLiteral("12a3"));
    EXPECT_EQ(view.text(), QStringLiteral("123 "));
    EXPECT_TRUE(entered.isEmpty());
    EXPECT_EQ(view.editingDigitIndex(), 3);
}

TEST_F(CodeView, BackspaceAndDeleteEmptyFieldsAndWrap)
{
    QTest::keyClicks(&view, QStringLiteral("1234"));
    QTest::keyClick(&view, Qt::Key_Backspace);  // from the first field to the fourth
    EXPECT_EQ(view.text(), QStringLiteral("123 "));
    EXPECT_EQ(view.editingDigitIndex(), 3);
    QTest::keyClick(&view, Qt::Key_Home);
    QTest::keyClick(&view, Qt::Key_Delete);  // empties the second
    EXPECT_EQ(view.text(), QStringLiteral("1 3 "));
    QTest::keyClick(&view, Qt::Key_End);
    EXPECT_EQ(view.editingDigitIndex(), 3);
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_EQ(view.editingDigitIndex(), 0);
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_EQ(view.editingDigitIndex(), 3);
}

TEST_F(CodeView, APasteOfTheCodeIsTyped)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("12-34"));
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(entered.size(), 1);
    EXPECT_EQ(entered.first().at(0).toString(), QStringLiteral("1234"));
}

TEST_F(CodeView, AClickPicksTheFieldUnderThePointer)
{
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(view.width() - 5, view.height() / 2));
    EXPECT_EQ(view.editingDigitIndex(), 3);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(view.width() / 4 + 3, view.height() / 2));
    EXPECT_EQ(view.editingDigitIndex(), 1);
    QTest::keyClicks(&view, QStringLiteral("7"));
    EXPECT_EQ(view.text(), QStringLiteral(" 7  "));
}

TEST_F(CodeView, AssistiveTechnologyReadsTheDigits)
{
    QTest::keyClicks(&view, QStringLiteral("42"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Code"));
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("42"));
}
