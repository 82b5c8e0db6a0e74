#pragma once

#include <QStringList>

#include <atomic>

// Joins PDF files page by page into one, the pages in the order of the
// files; the first file's document information (title, producer) is the
// whole file's. Pages are copied as they are: nothing is drawn again and
// compressed data stays compressed.
namespace PdfJoiner {

// Writes the pages of `parts` to `target`; false (and no file at `target`)
// when a part cannot be read, the file cannot be written, or `cancelled`
// is set before the end. Any thread.
bool join(const QStringList& parts, const QString& target, const std::atomic_bool& cancelled);

}  // namespace PdfJoiner
