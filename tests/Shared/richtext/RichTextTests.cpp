#include "RichText.h"

#include <QTextDocument>
#include <gtest/gtest.h>

TEST(RichText, placeholder)
{
    EXPECT_TRUE(RichText::isRtf(QStringView(u"{\\rtf1 x}")));
}
