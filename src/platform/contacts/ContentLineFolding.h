#pragma once

#include <QByteArray>

// vCard and iCalendar text lines longer than 75 octets are folded: cut, and
// continued on the next line after one blank. Cuts never fall inside a
// UTF-8 sequence.

// `line` (without line end) folded, each part ending in CRLF.
QByteArray foldedContentLine(const QByteArray& line);

// `text` with every line unfolded and folded again as above; line ends
// become CRLF.
QByteArray refoldedContentLines(const QByteArray& text);
