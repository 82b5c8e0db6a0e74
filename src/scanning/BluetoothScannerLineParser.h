#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The line protocol of serial Bluetooth scanners. Codes end in CR LF, CR or
// LF; a framed code is STX, the code, a four-character acknowledge code and
// the line break, and is answered with the acknowledge code and ACK so that
// the scanner stops resending it. A resend (the same acknowledge code with
// the same code) is answered again but counts once.
//
// Bytes are Latin-1 (a scanner may send any byte), and text without a line
// break is kept to MaximumUnparsedLength characters: beyond that it is
// dropped up to the next line break, so a scanner that never ends a line
// cannot grow it without bound.
class BluetoothScannerLineParser {
public:
    static constexpr char STX = 0x02;
    static constexpr char ACK = 0x06;
    static constexpr qsizetype MaximumUnparsedLength = 4096;

    struct Result {
        QStringList barcodes;  // counted codes, in order
        QList<QByteArray> acknowledgements;  // to write back at once, in order
    };

    Result receive(const QByteArray& bytes);

    QString unparsedText() const { return unparsed_; }
    bool isDiscardingLongLine() const { return discarding_; }
    void reset();

private:
    QString unparsed_;
    bool discarding_ = false;
    bool swallowLineFeed_ = false;
    QHash<QString, QString> acknowledgeCodesToBarcodes_;
};
