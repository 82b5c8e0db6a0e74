/*
 * Checks the scanner's window: the preview that draws frames, guide, laser traces and markers, the
 * panel that sizes it and offers the cameras, and the reader of the beep sound. The preview tests
 * call the view directly and read back where it put things. The panel tests run a real
 * VideoScanningController on listed recordings, so that a click or a close has to work through the
 * controller and the user defaults. The preference for laser traces lives in the shared standard
 * defaults, so each preview test sets it while making its view.
 */
#include "VideoScannerPanel.h"
#include "CameraRecording.h"
#include "CaptureDevices.h"
#include "LibraryDocumentVideoScanningHelper.h"
#include "QUBarcodeVideoPreviewView.h"
#include "QUCameraButtonCell.h"
#include "SystemCaptureDevices.h"
#include "UserDefaults.h"
#include "VideoScanningController.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kWaitMs = 30000;

// Cameras fixed by the test's list; none comes or goes, so no signal is sent.
class FakeCaptureDevices : public CaptureDevices {
public:
    CaptureDeviceInfoList devices() const override { return list; }
    CaptureDeviceInfoList list;
};

// A bar over the middle half of the view's width, at half its height; only row and opacity differ
// between tests.
VideoScanningGeometry::PartialBarcodeMarker marker(unsigned row, double opacity)
{
    VideoScanningGeometry::PartialBarcodeMarker m;
    m.rowIndex = row;
    m.left = 0.25;
    m.width = 0.5;
    m.y = 0.5;
    m.opacity = opacity;
    return m;
}

// A preview made with "showVideoBarcodeLaserTraces" as given (the preview
// follows the preference: a test that sets it off sets it back).
std::unique_ptr<QUBarcodeVideoPreviewView> previewWithTraces(bool traces)
{
    UserDefaults::standard().setBool(QUBarcodeVideoPreviewView::ShowLaserTracesPreferenceName, traces);
    auto view = std::make_unique<QUBarcodeVideoPreviewView>();
    view->resize(640, 480);
    // Shown, so that resizing reaches it at once.
    view->show();
    return view;
}

}  // namespace

TEST(QUBarcodeVideoPreviewView, MarkersShowTheCandidateUntilTheViewResizes)
{
    auto view = previewWithTraces(true);
    ASSERT_TRUE(view->showsLaserTraces());
    view->setPartialBarcodeFound(marker(2, 0.75));
    EXPECT_DOUBLE_EQ(view->markerOpacity(2), 0.75);
    // In a view of 640 × 480 the bar starts at 0.25 × 640 = 160 and is 320 wide. Its row is at
    // 240, its lower edge one below at 241, and with 5 points of height its top is at 236.
    EXPECT_EQ(view->markerRect(2), QRectF(160, 236, 320, 5));
    // A report of nothing, or a bar of no width, hides the row's marker.
    view->setPartialBarcodeFound(marker(2, 0.0));
    EXPECT_DOUBLE_EQ(view->markerOpacity(2), 0.0);
    auto empty = marker(3, 0.9);
    empty.width = 0;
    view->setPartialBarcodeFound(empty);
    EXPECT_DOUBLE_EQ(view->markerOpacity(3), 0.0);
    // Resizing hides every marker until the next read; rows out of range
    // are ignored.
    view->setPartialBarcodeFound(marker(0, 1.0));
    view->setPartialBarcodeFound(marker(9, 1.0));
    view->resize(320, 240);
    for (int row = 0; row < QUBarcodeVideoPreviewView::kRows; ++row)
        EXPECT_DOUBLE_EQ(view->markerOpacity(row), 0.0);
}

TEST(QUBarcodeVideoPreviewView, WithoutLaserTracesThereAreNoTracesOrMarkers)
{
    // Runs however the test ends, even at a failed assertion, so that the preference does not leak
    // into other tests.
    const auto restore = qScopeGuard(
        [] { UserDefaults::standard().removeObjectForKey(QUBarcodeVideoPreviewView::ShowLaserTracesPreferenceName); });
    auto view = previewWithTraces(false);
    EXPECT_FALSE(view->showsLaserTraces());
    EXPECT_TRUE(view->laserImage().isNull());
    view->setPartialBarcodeFound(marker(1, 1.0));
    EXPECT_DOUBLE_EQ(view->markerOpacity(1), 0.0);
    QImage frame(640, 480, QImage::Format_Grayscale8);
    frame.fill(0);
    view->addNewGrayscaleVideoFrame(frame);
    // A new frame normally moves the traces; without them the position stays at its default.
    EXPECT_EQ(view->laserTracePosition(0), QPointF());
    // What it draws: the black frame and the green guide, nothing red or cyan.
    const QImage drawn = view->grab().toImage();
    bool foreign = false;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor c = drawn.pixelColor(x, y);
            // The guide is pure green on black, so any red or blue must come from a trace or a
            // marker.
            foreign = foreign || c.red() > 0 || c.blue() > 0;
        }
    EXPECT_FALSE(foreign);

    // Turned on while the preview shows: the traces come at once.
    UserDefaults::standard().setBool(QUBarcodeVideoPreviewView::ShowLaserTracesPreferenceName, true);
    // The view follows the preference inside the call that sets it, so no events need to run
    // first.
    EXPECT_TRUE(view->showsLaserTraces());
    EXPECT_FALSE(view->laserImage().isNull());
    EXPECT_NE(view->laserTracePosition(0), QPointF());
    // Reported again, because the marker sent while the traces were off was dropped.
    view->setPartialBarcodeFound(marker(1, 1.0));
    EXPECT_DOUBLE_EQ(view->markerOpacity(1), 1.0);
    // And off again: the markers go with them.
    UserDefaults::standard().setBool(QUBarcodeVideoPreviewView::ShowLaserTracesPreferenceName, false);
    EXPECT_FALSE(view->showsLaserTraces());
    EXPECT_DOUBLE_EQ(view->markerOpacity(1), 0.0);
}

TEST(QUBarcodeVideoPreviewView, GuidesAndTracesFollowTheGuideType)
{
    auto view = previewWithTraces(true);
    // The guide may have been drawn several times already, so later counts are compared with this
    // one.
    const int drawn = view->focusGuideDrawCount();
    EXPECT_EQ(view->focusGuideRect(), VideoScanningGeometry::focusGuideRect(QRectF(0, 0, 640, 480), 0));
    // Setting the same type again redraws nothing.
    QSignalSpy changed(view.get(), &QUBarcodeVideoPreviewView::guideTypeChanged);
    view->setGuideType(0);
    EXPECT_EQ(view->focusGuideDrawCount(), drawn);
    EXPECT_TRUE(changed.isEmpty());
    view->setGuideType(2);
    EXPECT_EQ(view->focusGuideDrawCount(), drawn + 1);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(view->areaOfInterestRectangle(), QRectF(0.7, 0.35, 0.3, 0.3));
    // The built-in camera's corner alone is shown.
    QImage frame(640, 480, QImage::Format_Grayscale8);
    frame.fill(10);
    frame.setPixelColor(500, 200, QColor(250, 250, 250));
    view->addNewGrayscaleVideoFrame(frame);
    // The area is 0.3 of the frame each way: 0.3 × 640 = 192 and 0.3 × 480 = 144.
    EXPECT_EQ(view->currentFrame().size(), QSize(192, 144));
    // The area starts at 0.7 × 640 = 448 and 0.35 × 480 = 168, so the bright pixel at 500, 200
    // turns up at 52, 32.
    EXPECT_EQ(view->currentFrame().pixelColor(500 - 448, 200 - 168).red(), 250);
    // Traces sit on the decoder's rows, shifted left by less than their spare width.
    for (int row = 0; row < QUBarcodeVideoPreviewView::kRows; ++row) {
        const QPointF position = view->laserTracePosition(row);
        EXPECT_LE(position.x(), 0);
        // A shift of the whole spare width or more would bare the view's right edge.
        EXPECT_GT(position.x(), -(view->laserImage().width() - 640));
    }
}

TEST(VideoScannerPanel, SnapsToTheHalvesAndKeepsFourByThree)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.plist")));
    FakeCaptureDevices devices;
    VideoScanningController controller(&devices, &defaults);
    VideoScannerPanel panel(&controller);
    panel.show();
    const struct {
        // The width decides and the height follows: 500 × 300 becomes 500 × 375. Then 330 and 300
        // snap to 320, and sizes beyond the ends are held at 640 × 480 and 160 × 120.
        QSize proposed;
        QSize expected;
    } cases[] = {
        {{330, 250}, {320, 240}}, {{300, 100}, {320, 240}}, {{500, 300}, {500, 375}},
        {{900, 900}, {640, 480}}, {{100, 75}, {160, 120}},  {{175, 150}, {160, 120}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proposed.width());
        EXPECT_EQ(VideoScannerPanel::contentSizeForProposedSize(c.proposed), c.expected);
        panel.resize(c.proposed);
        // The panel corrects its own size after the resize, so the result is awaited.
        QTRY_COMPARE(panel.size(), c.expected);
        EXPECT_EQ(panel.previewView()->size(), c.expected);
    }
}

TEST(VideoScannerPanel, ListsTheCamerasAndClosingTakesTheScannerDown)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.plist")));
    QImage blank(32, 24, QImage::Format_Grayscale8);
    blank.fill(128);
    FakeCaptureDevices devices;
    for (const QString& name : {QStringLiteral("Desk"), QStringLiteral("Shelf")}) {
        const QString path = dir.filePath(name + QStringLiteral(".32x24.yuyv"));
        ASSERT_TRUE(CameraRecording::writeYuyv(path, {blank}));
        // Each path gives a list of its own, and adding them up keeps Desk first, which makes it
        // the default camera and the first button.
        devices.list += SystemCaptureDevices::recordingsFromList(path);
    }
    defaults.setBool(VideoScanningController::VideoBarcodeScannerIsUpUserDefaultsKey, true);
    VideoScanningController controller(&devices, &defaults);
    VideoScannerPanel panel(&controller);
    panel.show();
    QTRY_VERIFY_WITH_TIMEOUT(controller.isRunning(), kWaitMs);
    const QList<QWidget*> buttons = panel.cameraButtons();
    ASSERT_EQ(buttons.size(), 2);
    auto* desk = qobject_cast<QUCameraButtonCell*>(buttons[0]);
    auto* shelf = qobject_cast<QUCameraButtonCell*>(buttons[1]);
    // A cast gives null for a button of another class; stopping here keeps the lines below from
    // using it.
    ASSERT_TRUE(desk && shelf);
    EXPECT_EQ(desk->accessibleName(), QStringLiteral("Desk"));
    EXPECT_TRUE(desk->isChecked());
    // Frames reach the picture.
    QTRY_VERIFY_WITH_TIMEOUT(!panel.previewView()->currentFrame().isNull(), kWaitMs);
    // Clicking a camera chooses it.
    QTest::mouseClick(shelf, Qt::LeftButton);
    // The click reaches the controller directly, and the buttons follow its choice: checking one
    // unchecks the other.
    EXPECT_EQ(controller.captureDevice().name, QStringLiteral("Shelf"));
    EXPECT_TRUE(shelf->isChecked());
    EXPECT_FALSE(desk->isChecked());
    // Closing the window sets the default; the scanner then goes down.
    QSignalSpy closed(&controller, &VideoScanningController::scannerClosed);
    panel.close();
    // Closing only writes the default. The controller takes the scanner down when it learns of the
    // change, so that part is awaited.
    EXPECT_FALSE(defaults.boolForKey(VideoScanningController::VideoBarcodeScannerIsUpUserDefaultsKey));
    QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty(), kWaitMs);
    EXPECT_FALSE(controller.isRunning());
}

TEST(LibraryDocumentVideoScanningHelper, ReadsItsBeepAndRefusesOtherSounds)
{
    QFile file(QStringLiteral(":/scanning/beep.wav"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray wave = file.readAll();
    SpeechAudio audio;
    ASSERT_TRUE(LibraryDocumentVideoScanningHelper::readWave(wave, &audio));
    EXPECT_EQ(audio.sampleRate, 22050);
    // 2646 samples at 22050 a second are 0.12 seconds of sound.
    EXPECT_EQ(audio.samples.size(), 2646);
    QByteArray stereo = wave;
    stereo[22] = 2;  // two channels
    // 60 bytes are the 44 of the header and 16 of sound, while the size written below claims
    // 65535, low byte first.
    QByteArray cut = wave.left(60);
    cut.replace(40, 4, QByteArray("\xff\xff\x00\x00", 4));  // a data chunk longer than the file
    // The first 36 bytes end just after the format chunk, so that case has a valid format but no
    // data chunk at all.
    for (const QByteArray& bad : {QByteArray(), QByteArray("RIFF"), wave.left(36), stereo, cut}) {
        SpeechAudio refused;
        EXPECT_FALSE(LibraryDocumentVideoScanningHelper::readWave(bad, &refused));
    }
}
