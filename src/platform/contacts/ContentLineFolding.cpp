/*
 * Cuts long content lines into CRLF-ended pieces; for a whole text, continuation lines are joined
 * first and each logical line is then cut again.
 */
#include "ContentLineFolding.h"

#include <QList>

#include <algorithm>

QByteArray foldedContentLine(const QByteArray& line)
{
    constexpr qsizetype limit = 75;
    if (line.size() <= limit)
        return line + "\r\n";
    QByteArray out;
    qsizetype start = 0;
    // 160 ASCII bytes become pieces of 75, 74 and 11, the later ones after a blank.
    qsizetype room = limit;
    while (start < line.size()) {
        qsizetype end = std::min(start + room, line.size());
        // Back off over continuation bytes so the character stays whole.
        while (end < line.size() && end > start + 1 && (quint8(line.at(end)) & 0xC0) == 0x80)
            --end;
        if (start > 0)
            out.append(' ');
        out.append(line.mid(start, end - start));
        out.append("\r\n");
        start = end;
        room = limit - 1;  // the leading blank counts
    }
    return out;
}

QByteArray refoldedContentLines(const QByteArray& text)
{
    QByteArray out;
    QByteArray logical;
    bool haveLine = false;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        // A line is held in `logical` until the next one shows whether it continues, hence the
        // final append after the loop. Blank lines are dropped.
        if (haveLine && !line.isEmpty() && (line.at(0) == ' ' || line.at(0) == '\t')) {
            logical.append(line.mid(1));
            continue;
        }
        if (haveLine)
            out.append(foldedContentLine(logical));
        logical = line;
        haveLine = !line.isEmpty();
    }
    if (haveLine)
        out.append(foldedContentLine(logical));
    return out;
}
