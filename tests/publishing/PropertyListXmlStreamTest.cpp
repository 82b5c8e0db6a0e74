/*
 * Holds the streaming XML writer to the property-list layer: for the same value both must give the
 * same bytes. A whole document is put together here as header, one appended value and footer, and
 * the compact layout is judged by reading it back. A second test covers the characters dropped
 * from text and the values refused, where the buffer must stay as it was.
 */
#include "PropertyList.h"
#include "PropertyListXmlStream.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QSize>

#include <cmath>
#include <limits>

namespace {

// The values a dump holds, each at every depth it can be written at: the
// stream must write the bytes the property-list layer writes, and in the
// compact layout bytes that read back as the same values.
TEST(PropertyListXmlStream, WritesWhatThePropertyListLayerWrites)
{
    QByteArray bytes(300, Qt::Uninitialized);
    // 7 and 256 share no factor, so the first 256 bytes take each byte value once and the other 44
    // start the cycle again.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    struct Case {
        const char* name;
        QVariant value;
    };
    const QList<Case> cases = {
        {"text to escape", QStringLiteral("a & b <c> \"d\" 'e' é ✓ \u05e2\u05d1 🙂")},
        {"tab and line ends", QStringLiteral("x\ty\nz\r")},
        {"empty text", QString()},
        {"integers", QVariantList{0, -5, qint64(9223372036854775807LL), quint64(42), true, false}},
        {"reals", QVariantList{0.1, double(1.1f), 0.5, 3.0, 1e20, -63114076800.0, 1.2345678901234568e+17, 0.0,
                               std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 9.9999999999999995e-08}},
        {"dates", QVariantList{QDateTime(QDate(2004, 11, 29), QTime(21, 33, 9, 500), Qt::UTC),
                               QDateTime(QDate(1999, 5, 17), QTime(23, 59, 59, 999), Qt::UTC),
                               QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC), QDate(2020, 2, 29),
                               QDateTime(QDate(1931, 8, 1), QTime(0, 0), Qt::UTC),
                               QDateTime(QDate(2100, 1, 1), QTime(0, 0, 1), Qt::UTC), QDate(1066, 10, 14)}},
        {"data", QVariantList{bytes, bytes.left(1), bytes.left(51), bytes.left(52), QByteArray()}},
        {"empty collections", QVariantList{QVariantMap(), QVariantList(), QStringList()}},
        {"keys to escape", QVariantMap{{"a&<b>", 1}, {"", QStringLiteral("x")}, {"z", QVariantMap{{"y", 2}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At the root, and as deep as a cover's values lie in a dump.
        QVariant nested = c.value;
        for (int depth = 0; depth <= 5; ++depth) {
            SCOPED_TRACE(depth);
            QByteArray streamed = PropertyListXmlStream::header();
            Error error;
            ASSERT_TRUE(PropertyListXmlStream::appendValue(streamed, nested, 0, &error))
                << error.toString().toStdString();
            streamed.append(PropertyListXmlStream::footer());
            const std::optional<QByteArray> whole = PropertyList::writeXml(nested);
            ASSERT_TRUE(whole);
            EXPECT_EQ(streamed.toStdString(), whole->toStdString());
            // Compact: nothing between the elements, the same values read.
            QByteArray compact;
            ASSERT_TRUE(PropertyListXmlStream::appendValue(compact, nested, 0, &error,
                                                           PropertyListXmlStream::Layout::Compact));
            // The text cases hold a tab and a line end of their own, so only white space straight
            // after a tag's end counts.
            EXPECT_FALSE(compact.contains(">\n") || compact.contains(">\t")) << compact.toStdString();
            const std::optional<QVariant> read =
                PropertyList::read(PropertyListXmlStream::header() + compact + PropertyListXmlStream::footer(), &error);
            ASSERT_TRUE(read) << error.toString().toStdString();
            // Compared as written text, not as variants: the reals hold a NaN, which is unequal
            // even to itself.
            EXPECT_EQ(PropertyList::writeXml(*read).value_or(QByteArray()).toStdString(), whole->toStdString());
            // Wraps the value once more for the next pass, by turns in a map and a list: v, then
            // {k: v}, then [{k: v}], up to five wrappers at depth 5.
            nested = depth % 2 ? QVariant(QVariantList{nested}) : QVariant(QVariantMap{{"k", nested}});
        }
    }
}

TEST(PropertyListXmlStream, LeavesOutWhatNoXmlReaderAcceptsAndRefusesWhatNoListHolds)
{
    QByteArray out;
    // QStringLiteral takes its length from the literal, so the U+0000 in the middle does not cut
    // the text short.
    ASSERT_TRUE(PropertyListXmlStream::appendValue(out, QStringLiteral("a\u0001b\u0000c\u001fd\u007fe"), 1));
    // Level 1 gives one leading tab. The literal is split because \x7f followed directly by e
    // would be read as one longer hex escape.
    EXPECT_EQ(out, QByteArray("\t<string>abcd\x7f" "e</string>\n"));
    const std::optional<QVariant> read =
        PropertyList::read(PropertyListXmlStream::header() + out.mid(1) + PropertyListXmlStream::footer());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->toString(), QStringLiteral("abcd\u007fe"));

    // In the list the bad value comes second, so the writer may have put down the opening and the
    // 1 before it finds out; all of that must be gone again.
    const QVariantList bads = {QVariant(), QVariant(QVariantList{1, QVariant()}), QVariant(QSize(1, 2)),
                               QVariant(QDateTime())};
    for (const QVariant& bad : bads) {
        SCOPED_TRACE(bad.typeName() ? bad.typeName() : "invalid");
        QByteArray written("kept");
        Error error;
        EXPECT_FALSE(PropertyListXmlStream::appendValue(written, bad, 2, &error));
        EXPECT_FALSE(error.isNull());
        EXPECT_EQ(written, QByteArray("kept"));
    }
}

}  // namespace
