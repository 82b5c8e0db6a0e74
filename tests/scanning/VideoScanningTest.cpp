/*
 * Runs the scanner on recordings in place of cameras. A recording is listed as a capture device,
 * the pipeline plays it through a CaptureStream and decodes its frames away from the test's
 * thread, and the controller decides which device runs from the user defaults and the cameras
 * connected. The controller tests fill the defaults and the device list before they make the
 * controller, then change one thing and watch its state and signals. Whatever comes from another
 * thread or through the event loop is awaited with a timeout; what a call does directly is checked
 * right after it.
 */
#include "CameraRecording.h"
#include "CaptureDevices.h"
#include "CaptureStream.h"
#include "SystemCaptureDevices.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "VideoScanningController.h"
#include "VideoScanningPipeline.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>

namespace {

constexpr int kWaitMs = 30000;  // only a hung pipeline waits this long

// A path that yields no recording gives a null device, since first() must not be called on an
// empty list.
CaptureDeviceInfo recordingDevice(const QString& path)
{
    const CaptureDeviceInfoList list = SystemCaptureDevices::recordingsFromList(path);
    return list.isEmpty() ? CaptureDeviceInfo() : list.first();
}

// Cameras that the test plugs in and out.
class FakeCaptureDevices : public CaptureDevices {
public:
    CaptureDeviceInfoList devices() const override { return list; }
    // The list changes before the signal goes out, so a slot that asks devices() already finds the
    // camera. The slots run inside this call, which is why the tests can check the controller
    // right after it.
    void plug(const CaptureDeviceInfo& device)
    {
        list.append(device);
        emit deviceConnected(device);
    }
    // Removed before the signal, so that a controller looking for a replacement cannot pick the
    // very camera that is going.
    void unplug(const CaptureDeviceInfo& device)
    {
        list.removeAll(device);
        emit deviceDisconnected(device);
    }
    // Open to the tests, which fill it without signals before a controller exists.
    CaptureDeviceInfoList list;
};

// Small blank recordings, each named as a camera.
class Recordings {
public:
    // Raw YUYV has no header, so the file name carries the size and must agree with the image
    // below. The part before it becomes the device's name, which tests compare.
    CaptureDeviceInfo make(const QString& name)
    {
        const QString path = dir.filePath(name + QStringLiteral(".32x24.yuyv"));
        QImage frame(32, 24, QImage::Format_Grayscale8);
        frame.fill(200);
        CameraRecording::writeYuyv(path, {frame}, 2);
        return recordingDevice(path);
    }
    // Deletes the files when it goes, so a device made here can be played only while this object
    // lives.
    QTemporaryDir dir;
};

}  // namespace

TEST(VideoScanningPipeline, ReadsZintSymbolsFromRecordings)
{
    if (!testsupport::haveProgram(QStringLiteral("zint")))
        GTEST_SKIP() << "zint is not installed";
    const struct {
        const char* symbology;
        const char* data;
        // The data leaves out the check digit and the decoder must return it. For 978030640615 the
        // weights 1 and 3 in turn give 27 + 66 = 93, and 7 brings that to 100.
        const char* expected;
        CameraRecording::Look look;
    } cases[] = {
        {"EANX", "978030640615", "9780306406157", {2.0, 0.0, 0.0, 1}},
        {"UPCA", "03600029145", "036000291452", {2.0, 1.2, 0.0, 2}},
        {"EANX", "400638133393", "4006381333931", {2.0, 0.0, 8.0, 3}},
        {"EANX", "590123412345", "5901234123457", {2.5, 1.0, 5.0, 4}},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        QString error;
        const QImage coded =
            CameraRecording::symbolFrame(QString::fromLatin1(c.symbology), QString::fromLatin1(c.data), c.look, &error);
        ASSERT_FALSE(coded.isNull()) << error.toStdString();
        const QString path = dir.filePath(QString::fromLatin1(c.data) + QStringLiteral(".yuyv"));
        // The book comes into view after a few empty frames.
        ASSERT_TRUE(CameraRecording::writeYuyv(
            path, {CameraRecording::blankFrame(false), CameraRecording::blankFrame(true), coded, coded, coded}));

        VideoScanningPipeline pipeline;
        // Both spies are attached before the start, so that no early signal is missed.
        QSignalSpy codes(&pipeline, &VideoScanningPipeline::codeRead);
        QSignalSpy frames(&pipeline, &VideoScanningPipeline::frameAvailable);
        Error startError;
        // The pipeline takes over the stream; the test keeps no pointer to it.
        ASSERT_TRUE(pipeline.start(std::make_unique<CaptureStream>(recordingDevice(path)), &startError))
            << startError.toString().toStdString();
        QTRY_VERIFY_WITH_TIMEOUT(!codes.isEmpty(), kWaitMs);
        EXPECT_EQ(codes.first().at(0).toString().toStdString(), c.expected);
        EXPECT_GT(codes.first().at(1).toLongLong(), 0);
        ASSERT_FALSE(frames.isEmpty());
        const QImage shown = pipeline.latestFrame();
        // This file name gives no size, and the frame comes out as 640 × 480.
        EXPECT_EQ(shown.size(), QSize(640, 480));
        pipeline.stop();
        EXPECT_FALSE(pipeline.isRunning());
    }
}

TEST(VideoScanningPipeline, ABusyDecoderMissesFramesInsteadOfFallingBehind)
{
    Recordings recordings;
    VideoScanningPipeline pipeline;
    // The decoder is stuck on its first frame until the test lets it go.
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    // Set before the start, so that the first frame already meets this decoder. It blocks the
    // thread that decodes, not the one that captures.
    pipeline.setDecoder([&](const GreyFrame&, BKBarcodeScannerDelegateProtocol*) {
        std::unique_lock lock(mutex);
        // The condition lets a call through at once when go is already true, and sends one woken
        // for no reason back to sleep.
        released.wait(lock, [&] { return go; });
        // An empty string reports no code, yet the frame still counts as decoded.
        return QString();
    });
    ASSERT_TRUE(pipeline.start(std::make_unique<CaptureStream>(recordings.make(QStringLiteral("slow"))), nullptr));
    // Capturing has to go on although nothing gets decoded; a pipeline that waited for its decoder
    // would never reach 8.
    QTRY_VERIFY_WITH_TIMEOUT(pipeline.counts().captured >= 8, kWaitMs);
    const VideoScanningPipeline::Counts stuck = pipeline.counts();
    // One frame in the decoder, one waiting: every other one was replaced.
    EXPECT_EQ(stuck.decoded, 0u);
    // Compared within one snapshot, as capturing goes on meanwhile. With 8 captured at least 6
    // were dropped; the wait above also keeps the subtraction from going below zero.
    EXPECT_GE(stuck.dropped, stuck.captured - 2);
    {
        // Changed under the mutex, so that the change cannot slip in between the decoder's look at
        // go and its falling asleep, where the wakeup would be lost.
        std::lock_guard lock(mutex);
        go = true;
    }
    released.notify_all();
    QTRY_VERIFY_WITH_TIMEOUT(pipeline.counts().decoded >= 3, kWaitMs);
    // Stopped while the mutex, the condition and go still exist: the decoder refers to them, and
    // being declared after the pipeline they are destroyed before it.
    pipeline.stop();
    const VideoScanningPipeline::Counts end = pipeline.counts();
    // Every frame was either decoded, dropped or still waiting at the stop.
    EXPECT_LE(end.decoded + end.dropped, end.captured);
    // The 1 is the frame that may still wait in the mailbox. With 20 captured and 12 dropped, 7 or
    // 8 were decoded.
    EXPECT_GE(end.decoded + end.dropped + 1, end.captured);
}

TEST(VideoScanningPipeline, ARecordingCutShortWhilePlayingEndsTheStreamCleanly)
{
    Recordings recordings;
    const CaptureDeviceInfo device = recordings.make(QStringLiteral("cut"));
    VideoScanningPipeline pipeline;
    QSignalSpy ended(&pipeline, &VideoScanningPipeline::streamEnded);
    ASSERT_TRUE(pipeline.start(std::make_unique<CaptureStream>(device), nullptr));
    // Two frames in, the stream is truly playing, so the cut hits a running read and not the
    // opening of the file.
    QTRY_VERIFY_WITH_TIMEOUT(pipeline.counts().captured >= 2, kWaitMs);
    ASSERT_TRUE(QFile::resize(device.path, 0));
    QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), kWaitMs);
    const Error error = ended.first().at(0).value<Error>();
    EXPECT_EQ(error.code(), CaptureStream::DeviceGoneError);
    // Stopping is allowed after the stream has ended by itself.
    pipeline.stop();
}

namespace {

// What a controller needs around it. The directory comes first because the defaults file lies in
// it and must outlive the defaults. A controller gets plain pointers to devices and defaults, so
// each test declares its fixture before the controller, which is then destroyed first.
struct ControllerFixture {
    ControllerFixture() : defaults(dir.filePath(QStringLiteral("defaults.plist"))) { }
    std::unique_ptr<VideoScanningController> make(const QString& machine = {})
    {
        auto controller = std::make_unique<VideoScanningController>(&devices, &defaults);
        // The scanner opens only once events run, so a name set here, and spies attached after
        // make returns, are still in time.
        controller->setMachineProductName(machine);
        return controller;
    }
    QTemporaryDir dir;
    UserDefaults defaults;
    FakeCaptureDevices devices;
    Recordings recordings;
};

}  // namespace

TEST(VideoScanningController, TheDefaultOpensAndClosesTheScanner)
{
    ControllerFixture f;
    const CaptureDeviceInfo first = f.recordings.make(QStringLiteral("first"));
    f.devices.list = {first, f.recordings.make(QStringLiteral("second"))};
    f.defaults.setBool(VideoScanningController::VideoBarcodeScannerIsUpUserDefaultsKey, true);
    auto controller = f.make();
    QSignalSpy opened(controller.get(), &VideoScanningController::scannerOpened);
    QSignalSpy closed(controller.get(), &VideoScanningController::scannerClosed);
    // An open scanner comes back by itself, on the first camera listed.
    QTRY_VERIFY_WITH_TIMEOUT(controller->isRunning(), kWaitMs);
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(controller->captureDevice(), first);
    // The camera picked for want of a saved one is itself saved as the choice.
    EXPECT_EQ(f.defaults.stringForKey(VideoScanningController::VideoBarcodeScannerDeviceUniqueIDUserDefaultsKey),
              first.uniqueId);
    EXPECT_EQ(controller->availableCaptureDevices().size(), 2);

    controller->setScannerUp(false);
    // Closing is finished through the event loop, so it is awaited; only then are the camera
    // stopped and the device null.
    QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty(), kWaitMs);
    EXPECT_FALSE(controller->isRunning());
    EXPECT_TRUE(controller->captureDevice().isNull());
}

TEST(VideoScanningController, TheSavedCameraIsChosenWhileItIsConnected)
{
    const struct {
        const char* name;
        const char* saved;
        const char* chosen;
    } cases[] = {
        {"saved and connected", "second", "second"},
        {"saved but unplugged", "gone", "first"},
        {"nothing saved", "", "first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFixture f;
        f.devices.list = {f.recordings.make(QStringLiteral("first")), f.recordings.make(QStringLiteral("second"))};
        const QString saved = QString::fromLatin1(c.saved);
        // "gone" has a file and an id but is not in the device list, so the id matches nothing.
        // Making "second" again writes the same path and gives the id that the listed device has.
        if (!saved.isEmpty())
            f.defaults.setValue(VideoScanningController::VideoBarcodeScannerDeviceUniqueIDUserDefaultsKey,
                                f.recordings.make(saved).uniqueId);
        f.defaults.setBool(VideoScanningController::VideoBarcodeScannerIsUpUserDefaultsKey, true);
        auto controller = f.make();
        QTRY_VERIFY_WITH_TIMEOUT(controller->isRunning(), kWaitMs);
        EXPECT_EQ(controller->captureDevice().name.toStdString(), c.chosen);
    }
}

TEST(VideoScanningController, CamerasComeAndGoFreely)
{
    ControllerFixture f;
    const CaptureDeviceInfo first = f.recordings.make(QStringLiteral("first"));
    const CaptureDeviceInfo second = f.recordings.make(QStringLiteral("second"));
    f.devices.list = {first, second};
    f.defaults.setBool(VideoScanningController::VideoBarcodeScannerIsUpUserDefaultsKey, true);
    auto controller = f.make();
    QTRY_VERIFY_WITH_TIMEOUT(controller->isRunning(), kWaitMs);
    QSignalSpy stopped(controller.get(), &VideoScanningController::videoStopped);
    QSignalSpy errors(controller.get(), &VideoScanningController::errorOccurred);

    // Another camera going leaves the chosen one running.
    f.devices.unplug(second);
    EXPECT_TRUE(controller->isRunning());
    EXPECT_EQ(stopped.size(), 0);
    EXPECT_EQ(controller->availableCaptureDevices(), CaptureDeviceInfoList{first});
    // The chosen one going: another takes over.
    f.devices.plug(second);
    f.devices.unplug(first);
    // No waiting here: the switch to the second camera happens inside unplug, so video is running
    // again when it returns.
    EXPECT_TRUE(controller->isRunning());
    EXPECT_EQ(controller->captureDevice(), second);
    // The last one going stops video; one coming back starts it.
    f.devices.unplug(second);
    EXPECT_FALSE(controller->isRunning());
    f.devices.plug(first);
    EXPECT_TRUE(controller->isRunning());
    EXPECT_EQ(controller->captureDevice(), first);
    // Losing and changing cameras is ordinary and raises no error, even when none was left.
    EXPECT_TRUE(errors.isEmpty());

    // The camera runs only while the application is active.
    controller->setApplicationActive(false);
    EXPECT_FALSE(controller->isRunning());
    // A camera that comes while the application is inactive must not start video. On return the
    // earlier choice is used, not the newcomer.
    f.devices.plug(second);
    EXPECT_FALSE(controller->isRunning());
    controller->setApplicationActive(true);
    EXPECT_TRUE(controller->isRunning());
    EXPECT_EQ(controller->captureDevice(), first);
    // Choosing the chosen camera again restarts nothing.
    const qsizetype stops = stopped.size();
    controller->setCaptureDevice(first);
    EXPECT_EQ(stopped.size(), stops);
    controller->setCaptureDevice(second);
    EXPECT_EQ(controller->captureDevice(), second);
    EXPECT_TRUE(controller->isRunning());
}

// The chosen camera is a user default that others change too (the
// preferences, another window): a change takes effect at once.
TEST(VideoScanningController, AChangedChoiceOfCameraTakesEffectAtOnce)
{
    ControllerFixture f;
    const CaptureDeviceInfo first = f.recordings.make(QStringLiteral("first"));
    const CaptureDeviceInfo second = f.recordings.make(QStringLiteral("second"));
    const CaptureDeviceInfo third = f.recordings.make(QStringLiteral("third"));
    const QString& choiceKey = VideoScanningController::VideoBarcodeScannerDeviceUniqueIDUserDefaultsKey;
    f.devices.list = {first, second};
    f.defaults.setBool(VideoScanningController::VideoBarcodeScannerIsUpUserDefaultsKey, true);
    auto controller = f.make();
    QTRY_VERIFY_WITH_TIMEOUT(controller->isRunning(), kWaitMs);
    ASSERT_EQ(controller->captureDevice(), first);

    // Written straight to the defaults, past the controller, as another window would do it. The
    // controller hears of it through the event loop, hence the wait.
    f.defaults.setValue(choiceKey, second.uniqueId);
    QTRY_COMPARE_WITH_TIMEOUT(controller->captureDevice(), second, kWaitMs);
    EXPECT_TRUE(controller->isRunning());

    // A camera that is not connected: the one in use goes on, and the
    // choice is kept until that camera comes.
    QSignalSpy changed(controller.get(), &VideoScanningController::captureDeviceChanged);
    f.defaults.setValue(choiceKey, third.uniqueId);
    // Nothing is expected to change, so there is no condition to wait for. Two rounds also let
    // through a reaction that queues another event.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->captureDevice(), second);
    EXPECT_TRUE(controller->isRunning());
    // Going on with the second camera must not write its id over the choice, or the third would
    // not be taken when it comes.
    EXPECT_EQ(f.defaults.stringForKey(choiceKey), third.uniqueId);
    EXPECT_TRUE(changed.isEmpty());
    // The id now matches the saved choice, so this camera takes over although another is running.
    f.devices.plug(third);
    EXPECT_EQ(controller->captureDevice(), third);
    EXPECT_TRUE(controller->isRunning());
    // Another camera coming changes nothing.
    f.devices.unplug(first);
    f.devices.plug(first);
    EXPECT_EQ(controller->captureDevice(), third);

    // With the scanner closed a new choice starts nothing.
    controller->setScannerUp(false);
    QTRY_VERIFY_WITH_TIMEOUT(controller->captureDevice().isNull(), kWaitMs);
    f.defaults.setValue(choiceKey, first.uniqueId);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller->isRunning());
    EXPECT_TRUE(controller->captureDevice().isNull());
}

TEST(VideoScanningController, TheBuiltInFixedFocusCameraGetsItsGuideAndBlur)
{
    // Machine and product must both match for the special guide and the blur of 8. The second case
    // changes only the machine, the third only the product, and both fall back to the ordinary
    // guide and 6.
    const struct {
        const char* machine;
        quint16 product;
        int guideType;
        unsigned blur;
    } cases[] = {
        {"iMac10,1", 0x8502, VideoScanningGeometry::Late2009iMacIntertnaliSightGuide, 8},
        {"iMac12,1", 0x8502, VideoScanningGeometry::UnfocusedCameraGuide, 6},
        {"iMac10,1", 0x8507, VideoScanningGeometry::UnfocusedCameraGuide, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        ControllerFixture f;
        // A recording posing as a USB camera; its ids are set before it enters the list, where the
        // controller finds it.
        CaptureDeviceInfo camera = f.recordings.make(QStringLiteral("built-in"));
        camera.usbVendorId = 0x05ac;
        camera.usbProductId = c.product;
        f.devices.list = {camera};
        f.defaults.setBool(VideoScanningController::VideoBarcodeScannerIsUpUserDefaultsKey, true);
        auto controller = f.make(QString::fromLatin1(c.machine));
        QTRY_VERIFY_WITH_TIMEOUT(controller->isRunning(), kWaitMs);
        EXPECT_EQ(controller->guideType(), c.guideType);
        // The scanner is its own lock, shared with the decoding that is still running. The guard
        // is declared after the controller and so lets go before the controller is destroyed.
        std::lock_guard lock(controller->pipeline().scanner());
        EXPECT_EQ(controller->pipeline().scanner().blurKernelExtent(), c.blur);
    }
}

TEST(VideoScanningController, ACameraThatFailsIsReportedAndStopped)
{
    ControllerFixture f;
    // A camera that cannot be opened is reported when chosen.
    const CaptureDeviceInfo missing = recordingDevice(f.dir.filePath(QStringLiteral("missing.yuyv")));
    // It is listed, so the controller picks it; the failure comes only from opening it.
    f.devices.list = {missing};
    f.defaults.setBool(VideoScanningController::VideoBarcodeScannerIsUpUserDefaultsKey, true);
    auto controller = f.make();
    QSignalSpy errors(controller.get(), &VideoScanningController::errorOccurred);
    QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), kWaitMs);
    EXPECT_FALSE(controller->isRunning());

    // One that goes away mid-stream ends cleanly, without an alert: its
    // removal from the list chooses another.
    const CaptureDeviceInfo going = f.recordings.make(QStringLiteral("going"));
    f.devices.plug(going);
    // Chosen by hand, so that the test does not depend on what plugging it in does while a broken
    // camera is listed.
    controller->setCaptureDevice(going);
    ASSERT_TRUE(controller->isRunning());
    // Drops the report about the missing camera, so that only a new error would show below.
    errors.clear();
    // The device stays in the list, so the end of its stream is the only thing that can stop the
    // controller here.
    ASSERT_TRUE(QFile::resize(going.path, 0));
    QTRY_VERIFY_WITH_TIMEOUT(!controller->isRunning(), kWaitMs);
    EXPECT_TRUE(errors.isEmpty());
}
