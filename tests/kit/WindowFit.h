#pragma once

#include <QLayout>
#include <QString>
#include <QWidget>

#include <string>

namespace testsupport {

// Empty when `window` is at least as large as its layout needs; otherwise
// what it is and what the layout needs. A window opened below that size
// cuts its controls or pushes them out of sight.
inline std::string smallerThanItsLayout(const QWidget* window)
{
    const QLayout* layout = window->layout();
    const QSize least = layout ? layout->totalMinimumSize() : window->minimumSizeHint();
    if (window->width() >= least.width() && window->height() >= least.height())
        return {};
    return QStringLiteral("%1 is %2\u00d7%3, its layout needs %4\u00d7%5")
        .arg(QString::fromLatin1(window->metaObject()->className()))
        .arg(window->width())
        .arg(window->height())
        .arg(least.width())
        .arg(least.height())
        .toStdString();
}

}  // namespace testsupport
