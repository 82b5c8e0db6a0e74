/*
 * Unwraps the framing in one pass: it finds the blank line that ends the header lines, then reads
 * a hexadecimal size, skips the rest of that line, copies that many bytes and expects a CRLF,
 * until a size of zero. The joined bytes are returned only from that zero chunk; what follows it
 * is ignored.
 */
#include "BKHTTP11Workaround.h"

#include <charconv>

namespace BKHTTP11Workaround {

QByteArray dechunkHTTPResponse(const QByteArray& data)
{
    if (!data.toLower().contains("transfer-encoding: chunked"))
        return data;
    qsizetype position = data.indexOf("\r\n\r\n");
    if (position < 0)
        return data;
    position += 4;

    const qsizetype length = data.size();
    QByteArray joined;
    for (;;) {
        if (position >= length)
            return data;
        while (position < length && (data[position] == ' ' || data[position] == '\t'))
            ++position;
        quint64 size = 0;
        const char* begin = data.constData() + position;
        const auto [end, problem] = std::from_chars(begin, data.constData() + length, size, 16);
        if (problem != std::errc() || end == begin)
            return data;
        // No chunk can be larger than the data that holds it.
        if (size > quint64(length))
            return data;
        position += end - begin;
        if (size == 0)
            break;
        // Passes over whatever follows the size on its line, such as a chunk extension: for
        // "5;x=1" the size is 5 and copying starts on the next line.
        const qsizetype lineEnd = data.indexOf("\r\n", position);
        if (lineEnd < 0)
            return data;
        position = lineEnd + 2;
        if (size > quint64(length - position))
            return data;
        joined.append(data.constData() + position, qsizetype(size));
        position += qsizetype(size);
        if (data.mid(position, 2) != "\r\n")
            return data;
        position += 2;
    }
    return joined;
}

}  // namespace BKHTTP11Workaround
