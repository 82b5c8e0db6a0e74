#pragma once

#include <QByteArray>
#include <QList>

namespace HidTableLines {

// The fields of each line of a small table in resources/hid: words split
// at spaces, with '#' starting a comment and blank lines skipped.
QList<QList<QByteArray>> fields(const QByteArray& text);

}  // namespace HidTableLines
