#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <memory>

class QTextDocument;

// Styled text as the library stores it: RTF once the user has edited a
// text, HTML as catalogues send it. The styled form in memory is a
// QTextDocument.
namespace RichText {

// Whether a stored text is RTF rather than HTML: it begins with "{\rtf",
// exactly, with nothing before it.
bool isRtf(QStringView text);
bool isRtf(QByteArrayView bytes);

// The document read from RTF bytes; never null, possibly empty.
std::unique_ptr<QTextDocument> fromRtf(QByteArrayView rtf);

// The whole document as RTF, without document attributes.
QByteArray toRtf(const QTextDocument& document);

// The characters of the document: paragraphs and line breaks as "\n",
// other characters (non-breaking spaces included) as they are.
QString plainText(const QTextDocument& document);

// The document as HTML.
QString toHtml(const QTextDocument& document);

}  // namespace RichText
