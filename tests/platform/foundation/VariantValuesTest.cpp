/*
 * Runs a table of variants through two predicates, one for values that count as nil and one for
 * values that count as numbers. Each row gives the expected answer to both, and the loop checks
 * them separately. A value may be neither, as text, lists and dates are, but no row is both.
 */
#include "VariantValues.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <gtest/gtest.h>

#include <limits>

namespace {

struct Case {
    const char* name;
    QVariant value;
    // Means absent, not empty: a null string, an empty list and false all count as present.
    bool nil;
    // Decided by type and not by content. The text "12" is no number, while false, a zero char and
    // a double holding NaN are.
    bool number;
};

TEST(VariantValues, NilAndNumberTable)
{
    const Case cases[] = {
        {"invalid", QVariant(), true, false},
        {"nullptr", QVariant::fromValue(nullptr), true, false},
        {"null object pointer", QVariant::fromValue<QObject*>(nullptr), true, false},
        {"null string", QVariant(QString()), false, false},
        {"empty string", QVariant(QString("")), false, false},
        {"text of a number", QVariant(QStringLiteral("12")), false, false},
        {"bytes of a number", QVariant(QByteArray("12")), false, false},
        {"character", QVariant(QChar(u'1')), false, false},
        {"empty list", QVariant(QVariantList()), false, false},
        {"date", QVariant(QDateTime::fromSecsSinceEpoch(0, Qt::UTC)), false, false},
        {"false", QVariant(false), false, true},
        {"char", QVariant::fromValue(char(0)), false, true},
        {"signed char", QVariant::fromValue(static_cast<signed char>(-1)), false, true},
        {"unsigned char", QVariant::fromValue(static_cast<unsigned char>(1)), false, true},
        {"short", QVariant::fromValue(short(-2)), false, true},
        {"unsigned short", QVariant::fromValue(static_cast<unsigned short>(2)), false, true},
        {"int zero", QVariant(0), false, true},
        {"unsigned int", QVariant(3u), false, true},
        {"long", QVariant::fromValue(-4L), false, true},
        {"unsigned long", QVariant::fromValue(4UL), false, true},
        {"long long", QVariant(qlonglong(-5)), false, true},
        {"unsigned long long", QVariant(qulonglong(5)), false, true},
        {"float", QVariant(0.5f), false, true},
        {"double not a number", QVariant(std::numeric_limits<double>::quiet_NaN()), false, true},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure, which would otherwise show only the two differing
        // answers.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VariantValues::isNil(c.value), c.nil);
        EXPECT_EQ(VariantValues::isNumber(c.value), c.number);
    }
}

}  // namespace
