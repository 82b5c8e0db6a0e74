/*
 * Tells RTF from other text by its opening characters and converts documents to and from their
 * stored forms. Reading and writing RTF go to RtfReader and RtfWriter; the signature test and the
 * character mapping for plain text are done here.
 */
#include "RichText.h"

#include "RtfReader.h"
#include "RtfWriter.h"

#include <QTextDocument>

namespace {

constexpr char kRtfSignature[] = "{\\rtf";

}  // namespace

namespace RichText {

bool isRtf(QStringView text)
{
    return text.startsWith(QLatin1StringView(kRtfSignature));
}

bool isRtf(QByteArrayView bytes)
{
    return bytes.startsWith(kRtfSignature);
}

std::unique_ptr<QTextDocument> fromRtf(QByteArrayView rtf)
{
    return RtfReader().read(rtf);
}

QByteArray toRtf(const QTextDocument& document)
{
    return RtfWriter::write(document);
}

QString plainText(const QTextDocument& document)
{
    // toRawText keeps non-breaking spaces, which toPlainText would turn into ordinary ones, but
    // leaves Qt's internal separators to be mapped below.
    QString text = document.toRawText();
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
            result += u'\n';
            break;
        case 0xFDD0:  // frame markers
        case 0xFDD1:
            break;
        default:
            result += c;
        }
    }
    return result;
}

QString toHtml(const QTextDocument& document)
{
    return document.toHtml();
}

}  // namespace RichText
