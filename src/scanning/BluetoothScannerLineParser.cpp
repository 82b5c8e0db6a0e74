#include "BluetoothScannerLineParser.h"

#include "ScannerInputLogging.h"

void BluetoothScannerLineParser::reset()
{
    unparsed_.clear();
    discarding_ = false;
    swallowLineFeed_ = false;
    acknowledgeCodesToBarcodes_.clear();
}

BluetoothScannerLineParser::Result BluetoothScannerLineParser::receive(const QByteArray& bytes)
{
    Result result;
    QString incoming = QString::fromLatin1(bytes);
    // A CR LF split between two reads is one line break: the CR ended the
    // line at once, and the LF that follows it is no second (empty) line.
    if (swallowLineFeed_ && incoming.startsWith(QLatin1Char('\n')))
        incoming.remove(0, 1);
    if (!bytes.isEmpty())
        swallowLineFeed_ = incoming.endsWith(QLatin1Char('\r'));
    unparsed_ += incoming;
    unparsed_.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    unparsed_.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    QStringList pieces = unparsed_.split(QLatin1Char('\n'));
    unparsed_ = pieces.takeLast();
    for (const QString& piece : pieces) {
        if (discarding_) {
            // The rest of a line too long to keep: not a code.
            discarding_ = false;
            continue;
        }
        const qsizetype stx = piece.lastIndexOf(QLatin1Char(STX));
        if (stx < 0) {
            // Blank lines (a scanner ending codes with two breaks) hold no code.
            if (!piece.isEmpty())
                result.barcodes.append(piece);
            continue;
        }
        const QString framed = piece.mid(stx + 1);
        if (framed.size() <= 4)
            continue;
        const QString acknowledgeCode = framed.right(4);
        const QString barcode = framed.left(framed.size() - 4);
        result.acknowledgements.append(acknowledgeCode.toLatin1() + ACK);
        const auto previous = acknowledgeCodesToBarcodes_.constFind(acknowledgeCode);
        if (previous != acknowledgeCodesToBarcodes_.constEnd() && *previous == barcode)
            continue;
        acknowledgeCodesToBarcodes_.insert(acknowledgeCode, barcode);
        result.barcodes.append(barcode);
    }
    if (unparsed_.size() > MaximumUnparsedLength) {
        qCWarning(lcScannerInput) << "Dropping a scanner line longer than" << MaximumUnparsedLength << "characters";
        unparsed_.clear();
        discarding_ = true;
    } else if (discarding_) {
        unparsed_.clear();
    }
    return result;
}
