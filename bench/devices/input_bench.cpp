// From a scanner's last byte to the library's decision, in a library of
// 100,000 items: a USB scanner's Return key through the key reader, and a
// line written to a Bluetooth scanner's serial connection (one end of a
// socket pair, as bluetoothd hands it over) through the line parser. The
// decision is the document's: the item matched, or a lookup to queue.

#include "BKBluetoothScannerInterface.h"
#include "BenchDocumentLibrary.h"
#include "BenchLibrary.h"
#include "BluetoothSerialSocket.h"
#include "HidDeviceMonitor.h"
#include "LibraryDocument.h"
#include "QUKeyboardEmulatingScannerInterface.h"
#include "QUMedia.h"
#include "QUUSBKeyboardActingAsBarcodeScanner.h"
#include "ScannerHost.h"
#include "UPCAndEANAndISBN.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <linux/input-event-codes.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using benchlibrary::eanFor;

const int ItemCount = benchlibrary::sized(100000, 2000);
const int Rounds = benchlibrary::sized(41, 1);

// Hands every code to the document, noting when the decision was made.
class DecidingHost : public ScannerHost {
public:
    explicit DecidingHost(LibraryDocument* document) : document_(document) { clock.start(); }
    bool applicationIsActive() const override { return true; }
    bool textInputHasFocus() const override { return false; }
    void typeIntoFocusedTextInput(const QString&, bool) override { }
    void processBarcode(const QString& code) override
    {
        document_->scannerSawString(code);
        decidedAtNs = clock.nsecsElapsed();
        ++decisions;
        // Checked after the clock stopped: the right decision was there to make.
        lastMatches = document_->mediaMatchingNumericIdentifierString(code).size();
    }

    QElapsedTimer clock;
    qint64 decidedAtNs = 0;
    int decisions = 0;
    qsizetype lastMatches = -1;

private:
    LibraryDocument* document_;
};

bool waitFor(const DecidingHost& host, int decisions)
{
    const QDeadlineTimer deadline(10000);
    while (host.decisions < decisions) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

unsigned int keyForDigit(QChar digit)
{
    return digit == u'0' ? KEY_0 : KEY_1 + static_cast<unsigned int>(digit.unicode() - u'1');
}

// Even rounds scan an item of the library; odd ones a number to look up.
QString numberForRound(int round)
{
    return round % 2 ? eanFor(ItemCount + round) : eanFor(int((long(round) * 7919) % ItemCount));
}

double keyboardScannerMedian(DecidingHost& host)
{
    HidDeviceMonitor monitor;
    QUKeyboardEmulatingScannerInterface scanners(&host, &monitor);
    QUUSBKeyboardActingAsBarcodeScanner reader(nullptr);
    QObject::connect(&reader, &QUUSBKeyboardActingAsBarcodeScanner::sawString, &scanners,
                     [&](const QString& text) { scanners.USBKeyboardActingAsBarcodeScannerSawString(&reader, text); });
    std::vector<double> times;
    for (int round = 0; round < Rounds; ++round) {
        for (const QChar digit : numberForRound(round)) {
            reader.takeKey(keyForDigit(digit), 1);
            reader.takeKey(keyForDigit(digit), 0);
        }
        const int before = host.decisions;
        const qint64 startNs = host.clock.nsecsElapsed();
        reader.takeKey(KEY_ENTER, 1);
        if (!waitFor(host, before + 1))
            std::exit(1);
        times.push_back(double(host.decidedAtNs - startNs) / 1e6);
        if (host.lastMatches != (round % 2 ? 0 : 1))
            std::exit(1);
        reader.takeKey(KEY_ENTER, 0);
    }
    return benchlibrary::median(times);
}

double bluetoothScannerMedian(DecidingHost& host)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        std::exit(1);
    BKBluetoothScannerInterface scanner(&host);
    scanner.setRfcommChannel(new BluetoothSerialSocket(ends[0]));
    std::vector<double> times;
    for (int round = 0; round < Rounds; ++round) {
        const QByteArray line = "\x02" + numberForRound(round).toLatin1() + QByteArray::number(1000 + round) + "\r\n";
        const int before = host.decisions;
        const qint64 startNs = host.clock.nsecsElapsed();
        if (::write(ends[1], line.constData(), line.size()) != line.size())
            std::exit(1);
        if (!waitFor(host, before + 1))
            std::exit(1);
        times.push_back(double(host.decidedAtNs - startNs) / 1e6);
        if (host.lastMatches != (round % 2 ? 0 : 1))
            std::exit(1);
        char ack[16];
        while (::recv(ends[1], ack, sizeof ack, MSG_DONTWAIT) > 0) { }
    }
    ::close(ends[1]);
    return benchlibrary::median(times);
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    benchlibrary::isolateHome(home.path());
    QGuiApplication application(argc, argv);
    benchlibrary::SilentUserInterface ui;
    const QString folder = home.filePath(QStringLiteral("Library"));
    benchlibrary::fillDocumentLibrary(folder, &ui, ItemCount, [](ManagedObject* medium, int i) {
        medium->setValueForKey(eanFor(i), QStringLiteral("ean"));
    });
    LibraryDocument document(&ui);
    document.setLibraryFolder(folder);
    if (!document.open())
        return 1;
    DecidingHost host(&document);
    std::printf("metric devices.scanner_line_to_lookup_ms %.3f ms\n", keyboardScannerMedian(host));
    std::printf("metric devices.bluetooth_line_to_lookup_ms %.3f ms\n", bluetoothScannerMedian(host));
    return 0;
}
