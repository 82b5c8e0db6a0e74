#pragma once

// poppler's tools as judges of the PDF files printing writes.

#include "TestSupport.h"

#include <QRegularExpression>
#include <QString>

namespace pdfjudge {

// The page count pdfinfo reads; -1 when it cannot read the file.
inline int pageCount(const QString& pdf)
{
    const auto info = testsupport::run(QStringLiteral("pdfinfo"), {pdf});
    const auto match =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(QString::fromUtf8(info.standardOutput));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// One page's text, laid out as on paper (pdftotext -layout).
inline QString pageText(const QString& pdf, int page)
{
    const QString n = QString::number(page);
    return QString::fromUtf8(testsupport::run(QStringLiteral("pdftotext"),
                                              {QStringLiteral("-layout"), QStringLiteral("-f"), n,
                                               QStringLiteral("-l"), n, pdf, QStringLiteral("-")})
                                 .standardOutput);
}

}  // namespace pdfjudge
