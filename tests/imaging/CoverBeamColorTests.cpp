/*
 * Checks how a string of newline-separated colour names becomes one beam colour: the first line
 * alone is looked up through the function passed in, and blue results when that finds nothing.
 */
#include "CoverBeamColor.h"

#include <gtest/gtest.h>

TEST(CoverBeamColor, FirstNamedColourOrBlue)
{
    const auto lists = [](const QString& name) {
        if (name == QLatin1String("Crimson"))
            return QColor(220, 20, 60);
        return QColor();
    };
    struct Case {
        const char* what;
        QString composite;
        QColor expected;
    };
    const Case cases[] = {
        {"the first line counts", "Crimson\nUnknown", QColor(220, 20, 60)},
        {"no string", "", QColor(0, 0, 255)},
        {"a name no list knows beams blue", "Mauvish\nCrimson", QColor(0, 0, 255)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CoverBeamColor::colorForFancyColors(c.composite, lists).rgba(), c.expected.rgba()) << c.what;
    // With no lookup function even Crimson cannot be resolved, so the fallback applies.
    EXPECT_EQ(CoverBeamColor::colorForFancyColors(QStringLiteral("Crimson"), nullptr).rgba(), QColor(Qt::blue).rgba());
}
