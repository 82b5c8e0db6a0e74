/*
 * Comments are cut before the spaces are squeezed, so a line holding only a comment vanishes, and
 * "KEY_MENU  3 # menu" gives "KEY_MENU" and "3".
 */
#include "HidTableLines.h"

namespace HidTableLines {

QList<QList<QByteArray>> fields(const QByteArray& text)
{
    QList<QList<QByteArray>> lines;
    for (const QByteArray& rawLine : text.split('\n')) {
        const qsizetype comment = rawLine.indexOf('#');
        const QByteArray line = (comment < 0 ? rawLine : rawLine.left(comment)).simplified();
        if (!line.isEmpty())
            lines.append(line.split(' '));
    }
    return lines;
}

}  // namespace HidTableLines
