// The camera as a scanner. From the first frame that shows a barcode to the
// document's decision on it: 20 recordings played at 30 frames a second
// through the capture stream, mailbox and decoder into a library of 100,000
// items. And how many 640 × 480 frames (blank, cluttered, coded) one core
// converts and decodes in a second, against the camera's 30.

#include "BKBarcodeScanner.h"
#include "BenchDocumentLibrary.h"
#include "BenchLibrary.h"
#include "CameraRecording.h"
#include "CaptureStream.h"
#include "GreyFrame.h"
#include "LibraryDocument.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "SystemCaptureDevices.h"
#include "UPCAndEANAndISBN.h"
#include "UserInterface.h"
#include "VideoScanningPipeline.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const int kItems = benchlibrary::sized(100000, 2000);
const int kRecordings = benchlibrary::sized(20, 2);
// Shared by the recordings made in main and the sequence test in frameToDecision. With 3 blank
// frames the first coded one is number 4, counting from 1; both places must keep to this number.
constexpr int kBlankFramesFirst = 3;

using benchlibrary::eanFor;
using benchlibrary::SilentUserInterface;

// Ends the process at once, so the callbacks run by the event loop can use it without passing an
// error back.
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "camera_bench: %s\n", what);
    std::exit(1);
}

// Milliseconds from the capture of the first coded frame to the document's
// decision, for one recording of `code`.
double frameToDecision(LibraryDocument& document, const QString& path, const QString& code)
{
    VideoScanningPipeline pipeline;
    // Atomic because the decoder that sets it and the handler that reads it need not run on the
    // same thread.
    std::atomic<std::int64_t> firstCodedFrame{0};
    BKBarcodeScanner& scanner = pipeline.scanner();
    // The scanner's own read, noting when the first coded frame was taken.
    pipeline.setDecoder([&](const GreyFrame& frame, BKBarcodeScannerDelegateProtocol* delegate) {
        if (frame.sequence == kBlankFramesFirst + 1)
            firstCodedFrame = frame.capturedNanoseconds;
        return scanner.scanImageSize(QSizeF(frame.width, frame.height), frame.pixels.data(), std::uint32_t(frame.width),
                                     delegate);
    });
    // A negative value means no decision yet. The symbol stays in view for many frames, so a
    // repeated read must not replace the first time.
    double elapsed = -1;
    QEventLoop loop;
    QObject::connect(&pipeline, &VideoScanningPipeline::codeRead, &loop, [&](const QString& read) {
        if (elapsed >= 0)
            return;
        if (read != code)
            fail("a recording gave the wrong code");
        document.scannerSawString(read);
        // Taken after scannerSawString returns, so the document's work counts. The difference
        // makes sense only while capturedNanoseconds is measured on the steady clock too.
        const auto decided = std::chrono::steady_clock::now().time_since_epoch();
        elapsed = double(std::chrono::duration_cast<std::chrono::nanoseconds>(decided).count() - firstCodedFrame) / 1e6;
        loop.quit();
    });
    // The loop is the timer's context object, so its destruction on return cancels the timeout; it
    // cannot fire during a later recording.
    QTimer::singleShot(20000, &loop, [] { fail("a recording was not read within 20 s"); });
    Error error;
    if (!pipeline.start(std::make_unique<CaptureStream>(SystemCaptureDevices::recordingsFromList(path).first()),
                        &error))
        fail(qPrintable(error.plainDescription()));
    loop.exec();
    // Stopped before returning because the decoder refers to firstCodedFrame, which is declared
    // after the pipeline and so destroyed before it.
    pipeline.stop();
    return elapsed;
}

// Frames converted from YUYV and decoded per second on this thread.
double framesDecodedPerSecond(const QList<QByteArray>& yuyvFrames)
{
    BKBarcodeScanner scanner;
    GreyFrame frame;
    int decoded = 0;
    const auto start = std::chrono::steady_clock::now();
    auto now = start;
    // The clock is checked only between full passes over the list, so each kind of frame keeps its
    // share in the count. The run may go a little past 3 seconds; the rate divides by the time
    // really spent.
    while (now - start < std::chrono::seconds(3)) {
        for (const QByteArray& data : yuyvFrames) {
            // 1280 is the length of a row in bytes, 640 pixels of two bytes each, so frames of
            // another size must not be passed in.
            GreyFrameConversion::fromPacked422(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                               std::size_t(data.size()), 640, 480, 1280,
                                               GreyFrameConversion::PackedLuma::First, frame);
            scanner.scanImageSize(QSizeF(frame.width, frame.height), frame.pixels.data(), std::uint32_t(frame.width),
                                  nullptr);
            ++decoded;
        }
        now = std::chrono::steady_clock::now();
    }
    return decoded / std::chrono::duration<double>(now - start).count();
}

// Builds the same layout as CameraRecording::writeYuyv, but in memory. Luma for x = 3, y = 1 of a
// 640-wide picture lands at byte 1 * 1280 + 6 = 1286. The picture must be 8-bit grey.
QByteArray yuyvOf(const QImage& grey)
{
    QByteArray bytes(qsizetype(grey.width()) * grey.height() * 2, char(128));
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            bytes[qsizetype(y) * grey.width() * 2 + 2 * x] = char(grey.constScanLine(y)[x]);
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir folder;
    // Done before the application object exists, so that nothing it looks up at its start comes
    // from the user's real home.
    benchlibrary::isolateHome(folder.path());
    QGuiApplication application(argc, argv);
    SilentUserInterface ui;
    benchlibrary::fillDocumentLibrary(folder.path(), &ui, kItems, [](ManagedObject* medium, int i) {
        medium->setValueForKey(eanFor(i), QStringLiteral("ean"));
    });

    // Recordings of items the library holds, each a few empty frames and
    // then the book held still.
    QList<QString> codes;
    QList<QString> paths;
    QList<QImage> codedFrames;
    for (int k = 0; k < kRecordings; ++k) {
        // Steps of 4999 spread the codes over the library: with 100,000 items, 20 recordings reach
        // item 94,981 without wrapping round, so no item is used twice.
        const QString code = eanFor((k * 4999) % kItems);
        CameraRecording::Look look;
        // Blur cycles through three values and noise through four, so the pairs repeat only after
        // 12 recordings. For k = 5 the blur is 2 * 0.6 = 1.2 and the noise 1 * 2.0 = 2.0.
        look.blurPixels = (k % 3) * 0.6;
        look.noise = (k % 4) * 2.0;
        look.seed = std::uint32_t(k + 1);
        QString error;
        // Twelve digits are handed over and zint adds the check digit itself; the read is later
        // compared with the full code.
        const QImage coded = CameraRecording::symbolFrame(QStringLiteral("EANX"), code.left(12), look, &error);
        if (coded.isNull())
            fail(qPrintable(error));
        const QString path = folder.filePath(QStringLiteral("recording-%1.yuyv").arg(k));
        QList<QImage> frames;
        for (int b = 0; b < kBlankFramesFirst; ++b)
            frames.append(CameraRecording::blankFrame(b % 2 == 1, std::uint32_t(k * 10 + b)));
        // One second of video at 30 frames a second, the same picture each time, its noise
        // included.
        for (int c = 0; c < 30; ++c)
            frames.append(coded);
        if (!CameraRecording::writeYuyv(path, frames))
            fail("a recording could not be written");
        codes.append(code);
        paths.append(path);
        // The first four pictures are kept for the decoding rate below, with noise from 0 to 6.
        if (codedFrames.size() < 4)
            codedFrames.append(coded);
    }

    LibraryDocument document(&ui);
    document.setLibraryFolder(folder.path());
    if (!document.open())
        fail("the library did not open");
    std::vector<double> times;
    for (int k = 0; k < kRecordings; ++k)
        times.push_back(frameToDecision(document, paths[k], codes[k]));
    std::printf("metric devices.frame_to_decision_ms %.1f ms\n", benchlibrary::median(times));

    QList<QByteArray> mix;
    // Twelve frames, a third of each kind. The modulo covers runs with fewer than four recordings:
    // with two, k = 2 takes picture 0 again.
    for (int k = 0; k < 4; ++k) {
        mix.append(yuyvOf(CameraRecording::blankFrame(false)));
        mix.append(yuyvOf(CameraRecording::blankFrame(true, std::uint32_t(k + 7))));
        mix.append(yuyvOf(codedFrames[k % codedFrames.size()]));
    }
    const double perSecond = framesDecodedPerSecond(mix);
    std::printf("metric devices.frames_decoded_per_s %.1f frames/s\n", perSecond);
    // Above 1, one thread keeps up with the camera: 240 frames a second would print 8.00.
    std::printf("ratio devices.decode_vs_camera_rate %.2f\n", perSecond / 30.0);
    document.close();
    return 0;
}
