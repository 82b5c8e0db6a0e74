/*
 * Tests the path of a camera picture from raw bytes to a mirrored grey frame, and the choice of
 * device that starts it. Pixel conversion is checked directly on small generated buffers, while
 * the stream tests write recordings into a temporary folder, turn the path into a device and let a
 * CaptureStream play it. Frames come in on the capture thread, so the stream test passes them to
 * the test thread through a collector guarded by a mutex. The last tests cover two lookups, the
 * focus fraction by USB id and the crop decision by machine model.
 */
#include "CameraFocusTable.h"
#include "CameraModel.h"
#include "CaptureStream.h"
#include "GreyFrame.h"
#include "RecordingCaptureSource.h"
#include "SystemCaptureDevices.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A YUYV frame whose pixel x of row y has luma `luma(x, y)` and chroma 128.
Bytes yuyvFrame(int width, int height, const std::function<std::uint8_t(int, int)>& luma)
{
    // Each pixel takes two bytes, luma first. Width and height are widened before they are
    // multiplied, so the product is not worked out in int.
    Bytes data(std::size_t(width) * std::size_t(height) * 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t at = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 2;
            data[at] = luma(x, y);
            data[at + 1] = 128;
        }
    }
    return data;
}

// True only if the file opened and took every byte; a short write counts as failure. The file is
// closed when the function returns, so a caller can read it straight away.
bool writeFile(const QString& path, const Bytes& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
        && file.write(reinterpret_cast<const char*>(data.data()), qint64(data.size())) == qint64(data.size());
}

}  // namespace

TEST(GreyFrameConversion, MirrorsAndKeepsLumaOfEveryLayout)
{
    // 4 × 2 pixels, luma 10 × x + y; the grey row reads right to left.
    const Bytes yuyv = yuyvFrame(4, 2, [](int x, int y) { return std::uint8_t(10 * x + y); });
    // Swapping the bytes of each pair moves luma from the even to the odd positions, which is the
    // layout that PackedLuma::Second names.
    Bytes uyvy(yuyv.size());
    for (std::size_t k = 0; k < yuyv.size(); k += 2) {
        uyvy[k] = yuyv[k + 1];
        uyvy[k + 1] = yuyv[k];
    }
    Bytes grey;
    for (std::size_t k = 0; k < yuyv.size(); k += 2)
        grey.push_back(yuyv[k]);
    // Row 0 has luma 0, 10, 20, 30 and row 1 has 1, 11, 21, 31; each row is reversed by itself and
    // the order of the rows stays.
    const Bytes expected = {30, 20, 10, 0, 31, 21, 11, 1};

    // One frame serves all three conversions, so each must replace the pixels of the one before;
    // appending would give 16 entries instead of 8.
    GreyFrame frame;
    ASSERT_TRUE(GreyFrameConversion::fromPacked422(yuyv.data(), yuyv.size(), 4, 2, 8,
                                                   GreyFrameConversion::PackedLuma::First, frame));
    EXPECT_EQ(frame.pixels, expected);
    ASSERT_TRUE(GreyFrameConversion::fromPacked422(uyvy.data(), uyvy.size(), 4, 2, 8,
                                                   GreyFrameConversion::PackedLuma::Second, frame));
    EXPECT_EQ(frame.pixels, expected);
    ASSERT_TRUE(GreyFrameConversion::fromGrey(grey.data(), grey.size(), 4, 2, 4, frame));
    EXPECT_EQ(frame.pixels, expected);
    EXPECT_EQ(frame.width, 4);
    EXPECT_EQ(frame.height, 2);
    const QImage image = frame.toImage();
    // Column 0 of row 1 in the image is the source pixel x = 3, y = 1, so its luma is 10 × 3 + 1 =
    // 31.
    EXPECT_EQ(image.pixelColor(0, 1).red(), 31);
}

TEST(GreyFrameConversion, WideFramesAreTakenDownByAWholeFactor)
{
    // 1280 × 960 becomes 640 × 480 (every other pixel and row), 1300 wide
    // three times smaller; the picture stays mirrored.
    const struct {
        int width;
        int height;
        int expectedWidth;
        int expectedHeight;
    } cases[] = {{1280, 960, 640, 480}, {1300, 30, 433, 10}, {640, 480, 640, 480}, {2, 2, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // The remainder keeps luma within a byte, and since it depends on x alone, a pixel's value
        // tells which column it was taken from.
        const Bytes data = yuyvFrame(c.width, c.height, [](int x, int) { return std::uint8_t(x % 251); });
        GreyFrame frame;
        ASSERT_TRUE(GreyFrameConversion::fromPacked422(data.data(), data.size(), c.width, c.height, c.width * 2,
                                                       GreyFrameConversion::PackedLuma::First, frame));
        EXPECT_EQ(frame.width, c.expectedWidth);
        EXPECT_EQ(frame.height, c.expectedHeight);
        // Whole division gives back the factor even when the width does not divide evenly: 1300 /
        // 433 is 3, with one source column left over.
        const int step = c.width / c.expectedWidth;
        // The last pixel of a mirrored row comes from source column 0. The first comes from the
        // last column taken: for 1280 that is 639 × 2 = 1278, and 1278 % 251 = 23; for 1300 it is
        // 432 × 3 = 1296, which gives 41.
        EXPECT_EQ(frame.pixels.back(), std::uint8_t(0));
        EXPECT_EQ(frame.pixels.front(), std::uint8_t(((c.expectedWidth - 1) * step) % 251));
    }
}

TEST(GreyFrameConversion, RefusesBuffersThatDoNotHoldTheFrame)
{
    const Bytes data(100, 0);
    // Ten pixels need 20 bytes a row. "too short" would need 10 × 20 = 200 bytes but has 100, and
    // "stride too small" has enough bytes in all but gives each row only 10.
    const struct {
        const char* name;
        std::size_t bytes;
        int width;
        int height;
        int bytesPerLine;
    } cases[] = {
        {"too short", 100, 10, 10, 20},       {"no width", 100, 0, 5, 20}, {"negative height", 100, 10, -1, 20},
        {"stride too small", 100, 10, 2, 10}, {"no data", 0, 1, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GreyFrame frame;
        // A width left over from earlier use: a refused call must still leave a frame that reports
        // itself empty.
        frame.width = 3;
        EXPECT_FALSE(GreyFrameConversion::fromPacked422(c.bytes ? data.data() : nullptr, c.bytes, c.width, c.height,
                                                        c.bytesPerLine, GreyFrameConversion::PackedLuma::First, frame));
        EXPECT_TRUE(frame.isEmpty());
    }
    // The last row needs only its own pixels, not a whole stride.
    const Bytes strided(2 * 64 + 20, 0);
    GreyFrame frame;
    // Two strides of 64 and a last row of 20 make 148 bytes, which is enough although three whole
    // strides would be 192.
    EXPECT_TRUE(GreyFrameConversion::fromPacked422(strided.data(), strided.size(), 10, 3, 64,
                                                   GreyFrameConversion::PackedLuma::First, frame));
}

TEST(RecordingNames, GiveSizeAndShownName)
{
    // A name without a size stands for 640 × 480, the extension may be in capitals, and only the
    // last dotted part before it is taken as the size, so "v2" stays in the name. A zero width is
    // refused, yet the shown name still loses its size and extension.
    const struct {
        const char* path;
        bool isRecording;
        int width;
        int height;
        const char* name;
    } cases[] = {
        {"/tmp/shelf.320x240.yuyv", true, 320, 240, "shelf"},
        {"/tmp/book.yuyv", true, 640, 480, "book"},
        {"/tmp/Two dots.v2.1280x720.YUYV", true, 1280, 720, "Two dots.v2"},
        {"/tmp/photo.png", false, 0, 0, "photo.png"},
        {"/tmp/zero.0x480.yuyv", false, 0, 480, "zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int width = 0;
        int height = 0;
        EXPECT_EQ(RecordingCaptureSource::frameSizeForPath(QString::fromUtf8(c.path), &width, &height), c.isRecording);
        // The size is compared for accepted paths only, so the numbers in the refused rows are not
        // checked.
        if (c.isRecording) {
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
        }
        EXPECT_EQ(RecordingCaptureSource::displayNameForPath(QString::fromUtf8(c.path)).toStdString(), c.name);
    }
}

TEST(SystemCaptureDevices, RecordingsComeFirstInTheirOrder)
{
    // The list is separated by colons. The empty entry between the two colons and the file with
    // another extension are dropped, and the order given is kept rather than sorted.
    const CaptureDeviceInfoList list =
        SystemCaptureDevices::recordingsFromList(QStringLiteral("/r/b.320x240.yuyv::/r/a.yuyv:/r/notes.txt"));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].name, QStringLiteral("b"));
    EXPECT_EQ(list[0].uniqueId, QStringLiteral("recording:/r/b.320x240.yuyv"));
    EXPECT_EQ(list[0].width, 320);
    EXPECT_EQ(list[1].name, QStringLiteral("a"));
    EXPECT_EQ(list[1].kind, CaptureDeviceInfo::Kind::Recording);

    qputenv(SystemCaptureDevices::RecordingsVariable, "/r/first.yuyv:/r/second.yuyv");
    SystemCaptureDevices devices;
    // The variable is cleared before devices() is asked, so the list below must come from what the
    // constructor read. Clearing it also keeps it from later tests.
    qunsetenv(SystemCaptureDevices::RecordingsVariable);
    // At least two, not exactly two, because devices of the machine running the test may follow
    // the recordings.
    ASSERT_GE(devices.devices().size(), 2);
    EXPECT_EQ(devices.devices()[0].name, QStringLiteral("first"));
    EXPECT_EQ(devices.devices()[1].name, QStringLiteral("second"));
    EXPECT_EQ(devices.deviceWithUniqueId(QStringLiteral("recording:/r/second.yuyv")).name, QStringLiteral("second"));
    EXPECT_TRUE(devices.deviceWithUniqueId(QStringLiteral("recording:/r/none.yuyv")).isNull());
}

namespace {

// Collects frames from the capture thread until enough have come.
struct FrameCollector {
    // Called on the capture thread. It stores a copy, so the collected frames do not depend on
    // what the stream does with its own frame afterwards.
    void add(const GreyFrame& frame)
    {
        std::lock_guard lock(mutex);
        frames.push_back(frame);
        changed.notify_all();
    }
    // Returns false if the time runs out first. The condition is tested before waiting and after
    // each wake-up, so frames that came early count and a spurious wake-up does no harm.
    bool waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex);
        // A generous bound that only a hung stream reaches.
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return frames.size() >= count; });
    }
    // Guards `frames`; a test that reads them directly must hold it as well.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<GreyFrame> frames;
};

}  // namespace

TEST(RecordingCaptureSource, PlaysItsFramesInOrderLoopingAndStopsAtOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("three.8x4.yuyv"));
    Bytes data;
    for (int k = 0; k < 3; ++k) {
        // The highest luma is 100 × 2 + 7 = 207, so no value wraps and the hundreds tell which
        // frame a pixel belongs to.
        const Bytes frame = yuyvFrame(8, 4, [k](int x, int) { return std::uint8_t(100 * k + x); });
        data.insert(data.end(), frame.begin(), frame.end());
    }
    data.insert(data.end(), {1, 2, 3});  // a cut-off last frame is not played
    ASSERT_TRUE(writeFile(path, data));

    const CaptureDeviceInfoList devices = SystemCaptureDevices::recordingsFromList(path);
    ASSERT_EQ(devices.size(), 1);
    CaptureStream stream(devices.first());
    FrameCollector collector;
    bool ended = false;
    Error error;
    ASSERT_TRUE(
        stream.start([&](GreyFrame& frame) { collector.add(frame); }, [&](const Error&) { ended = true; }, &error))
        << error.toString().toStdString();
    // Seven frames are two full rounds of three and the start of a third, so the jump back to the
    // beginning is seen twice.
    ASSERT_TRUE(collector.waitFor(7));
    stream.stop();
    EXPECT_FALSE(stream.isRunning());
    // A stop that was asked for must not be reported through the end callback.
    EXPECT_FALSE(ended);
    std::lock_guard lock(collector.mutex);
    for (std::size_t k = 0; k < 7; ++k) {
        SCOPED_TRACE(k);
        const GreyFrame& frame = collector.frames[k];
        // The sequence starts at 1 and runs on across the loop: the fourth frame has number 4 but
        // shows the picture of the first again.
        EXPECT_EQ(frame.sequence, k + 1);
        ASSERT_EQ(frame.width, 8);
        ASSERT_EQ(frame.height, 4);
        // Mirrored: the rightmost column first.
        EXPECT_EQ(frame.pixels[0], std::uint8_t(100 * (k % 3) + 7));
        EXPECT_EQ(frame.pixels[7], std::uint8_t(100 * (k % 3)));
    }
}

TEST(RecordingCaptureSource, ThatCannotPlayFailsToStart)
{
    QTemporaryDir dir;
    const QString short_ = dir.filePath(QStringLiteral("short.8x4.yuyv"));
    // An 8 × 4 frame takes 64 bytes, so this file is one byte short of a single frame.
    ASSERT_TRUE(writeFile(short_, Bytes(63, 0)));
    const QString folder = dir.filePath(QStringLiteral("folder.yuyv"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& path : {short_, dir.filePath(QStringLiteral("missing.yuyv")), folder}) {
        SCOPED_TRACE(path.toStdString());
        const CaptureDeviceInfoList devices = SystemCaptureDevices::recordingsFromList(path);
        // The list goes by the name alone, so even the missing file and the folder give a device;
        // the failure shows only in start().
        ASSERT_EQ(devices.size(), 1);
        CaptureStream stream(devices.first());
        Error error;
        EXPECT_FALSE(stream.start([](GreyFrame&) {}, {}, &error));
        EXPECT_FALSE(error.isNull());
        EXPECT_FALSE(stream.isRunning());
        // Stopping a stream that never started must be allowed.
        stream.stop();
    }
}

TEST(V4l2CaptureSource, ADeviceThatIsNoCameraIsRefused)
{
    // /dev/null opens but answers no video ioctl; a missing node does not open.
    for (const char* node : {"/dev/null", "/dev/video-that-is-not-there"}) {
        SCOPED_TRACE(node);
        CaptureDeviceInfo info;
        info.uniqueId = QString::fromUtf8(node);
        info.path = QString::fromUtf8(node);
        CaptureStream stream(info);
        Error error;
        EXPECT_FALSE(stream.start([](GreyFrame&) {}, {}, &error));
        EXPECT_EQ(error.domain().toStdString(), CaptureStream::ErrorDomain.toStdString());
        EXPECT_EQ(error.code(), CaptureStream::OpenFailedError);
    }
}

TEST(CameraFocusTable, ReadsItsLinesAndSkipsBadOnes)
{
    // Ids match whatever the case of their hex digits, a tab separates as well as a space, and
    // text after the number is ignored. 1.0 is still accepted as a fraction while 1.5 is not, and
    // an id needs four digits on each side of the colon.
    const CameraFocusTable table = CameraFocusTable::fromText(QStringLiteral("# a comment\n"
                                                                             "046d:082d 0.30 a camera\n"
                                                                             "ABCD:00ef\t1\n"
                                                                             "1234:5678 1.5 out of range\n"
                                                                             "12345:678 0.2 bad id\n"
                                                                             "\n"));
    EXPECT_EQ(table.size(), 2);
    EXPECT_EQ(table.focusFraction(0x046d, 0x082d), 0.30);
    EXPECT_EQ(table.focusFraction(0xabcd, 0x00ef), 1.0);
    EXPECT_FALSE(table.focusFraction(0x1234, 0x5678).has_value());
    EXPECT_GT(CameraFocusTable::shared().size(), 0);
    EXPECT_TRUE(CameraFocusTable::shared().focusFraction(0x046d, 0x082d).has_value());
}

TEST(CameraModel, OnlyTheBuiltInCameraOfTheFixedFocusModelsIsCropped)
{
    CaptureDeviceInfo builtIn;
    builtIn.usbVendorId = 0x05ac;
    builtIn.usbProductId = 0x8502;
    CaptureDeviceInfo other = builtIn;
    other.usbProductId = 0x8507;
    // Both the model and the USB ids must match: the right camera in another model is not cropped,
    // nor is another product id in a right model. An empty model, which is what machineProductName
    // gives when it finds no file, is not cropped either.
    const struct {
        const char* model;
        const CaptureDeviceInfo* device;
        bool cropped;
    } cases[] = {{"iMac9,1", &builtIn, true},   {"iMac10,1", &builtIn, true}, {"iMac11,1", &builtIn, true},
                 {"iMac12,1", &builtIn, false}, {"iMac10,1", &other, false},  {"", &builtIn, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(CameraModel::isFixedFocusBuiltInCamera(QString::fromUtf8(c.model), *c.device), c.cropped);
    }

    QTemporaryDir dmi;
    QFile name(dmi.filePath(QStringLiteral("product_name")));
    ASSERT_TRUE(name.open(QIODevice::WriteOnly));
    name.write("iMac10,1\n");
    // Closing writes out the buffered text before the name is read back. The line break at its end
    // must not become part of the name.
    name.close();
    EXPECT_EQ(CameraModel::machineProductName(dmi.path()), QStringLiteral("iMac10,1"));
    EXPECT_TRUE(CameraModel::machineProductName(dmi.filePath(QStringLiteral("none"))).isEmpty());
}
