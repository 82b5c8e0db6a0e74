/*
 * Joins a VideoScanningController to the document, the scanner window and the beep. The
 * controller's signals drive the rest: opened and closed show and hide the panel, a read code is
 * logged, beeped, passed to the document and then announced, and an error is logged and presented.
 * The toggle action only flips the controller's state; the window follows through those signals.
 * invalidate() cuts these connections, while the objects live on until the destructor.
 */
#include "LibraryDocumentVideoScanningHelper.h"

#include "LibraryDocument.h"
#include "SpeechEngine.h"
#include "SystemCaptureDevices.h"
#include "UserDefaults.h"
#include "VideoScannerPanel.h"
#include "VideoScanningController.h"
#include "VideoScanningLogging.h"

#include <QFile>
#include <QGuiApplication>
#include <QtEndian>

LibraryDocumentVideoScanningHelper::LibraryDocumentVideoScanningHelper(CaptureDevices* devices, QObject* parent)
    : LibraryDocumentHelper(parent)
{
    if (!devices) {
        // ownDevices_ is declared before controller_, so the list outlives the controller that is
        // given a bare pointer to it.
        ownDevices_ = std::make_unique<SystemCaptureDevices>();
        devices = ownDevices_.get();
    }
    controller_ = std::make_unique<VideoScanningController>(devices, &UserDefaults::standard());
    // The signal below reports changes only, so the present state is passed on by hand.
    controller_->setApplicationActive(QGuiApplication::applicationState() == Qt::ApplicationActive);
    connect(qApp, &QGuiApplication::applicationStateChanged, controller_.get(),
            [this](Qt::ApplicationState state) { controller_->setApplicationActive(state == Qt::ApplicationActive); });
    connect(controller_.get(), &VideoScanningController::scannerOpened, this,
            &LibraryDocumentVideoScanningHelper::openWindow);
    connect(controller_.get(), &VideoScanningController::scannerClosed, this,
            &LibraryDocumentVideoScanningHelper::closeWindow);
    connect(controller_.get(), &VideoScanningController::codeRead, this, &LibraryDocumentVideoScanningHelper::codeRead);
    connect(controller_.get(), &VideoScanningController::errorOccurred, this, [this](const Error& error) {
        qCWarning(lcVideoScanning).noquote() << "Camera:" << error.plainDescription();
        if (LibraryDocument* document = libraryDocument())
            document->presentError(error);
    });
    addAction(ToggleVideoScanningAction,
              [this](const QVariant&) { controller_->setScannerUp(!controller_->isScannerUp()); });
}

LibraryDocumentVideoScanningHelper::~LibraryDocumentVideoScanningHelper()
{
    // The window first: it shows the controller's pipeline.
    delete window_;
    controller_.reset();
}

bool LibraryDocumentVideoScanningHelper::validateUserInterfaceItem(const QString& action) const
{
    if (action == ToggleVideoScanningAction)
        return controller_ && !controller_->availableCaptureDevices().isEmpty();
    return LibraryDocumentHelper::validateUserInterfaceItem(action);
}

void LibraryDocumentVideoScanningHelper::invalidate()
{
    // The camera stops with the document; the default stays as it is, so
    // that the scanner comes back with the next one.
    if (controller_) {
        controller_->pipeline().stop();
        // From here on a signal from the controller can neither open the window nor reach the
        // document.
        disconnect(controller_.get(), nullptr, this, nullptr);
    }
    if (window_)
        window_->hide();
    LibraryDocumentHelper::invalidate();
}

void LibraryDocumentVideoScanningHelper::openWindow()
{
    // Made at the first opening and only hidden on closing, so later openings reuse it. It gets no
    // parent here, so the destructor deletes it.
    if (!window_)
        window_ = new VideoScannerPanel(controller_.get());
    window_->show();
    window_->raise();
}

void LibraryDocumentVideoScanningHelper::closeWindow()
{
    if (window_)
        window_->hide();
}

void LibraryDocumentVideoScanningHelper::codeRead(const QString& code, qint64 capturedNanoseconds)
{
    qCInfo(lcVideoScanning).noquote() << "The camera read" << code;
    beep();
    if (LibraryDocument* document = libraryDocument())
        document->scannerSawString(code);
    emit codeHandedToDocument(code, capturedNanoseconds);
}

void LibraryDocumentVideoScanningHelper::beep()
{
    // Loaded at the first beep and kept even when loading fails, so the file is tried and the
    // warning logged only once.
    if (!beep_) {
        auto sound = std::make_shared<SpeechAudio>();
        QFile file(QStringLiteral(":/scanning/beep.wav"));
        if (!file.open(QIODevice::ReadOnly) || !readWave(file.readAll(), sound.get()))
            qCWarning(lcVideoScanning) << "The beep sound is missing";
        beep_ = std::move(sound);
    }
    SpeechEngine::shared().playSound(beep_);
}

// Walks the RIFF chunks from byte 12 to the first "data" chunk that follows a valid "fmt " chunk,
// skipping others. On false, audio may already hold a sample rate.
bool LibraryDocumentVideoScanningHelper::readWave(const QByteArray& data, SpeechAudio* audio)
{
    // Neither reader checks bounds; the tests below make sure the bytes exist before each call.
    const auto u32 = [&data](qsizetype at) { return qFromLittleEndian<quint32>(data.constData() + at); };
    const auto u16 = [&data](qsizetype at) { return qFromLittleEndian<quint16>(data.constData() + at); };
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE")
        return false;
    bool haveFormat = false;
    qsizetype at = 12;
    while (at + 8 <= data.size()) {
        const QByteArray id = data.mid(at, 4);
        const quint32 size = u32(at + 4);
        const qsizetype body = at + 8;
        // The loop condition keeps the difference from going negative, so a chunk claiming more
        // than is left is refused.
        if (size > quint32(data.size() - body))
            return false;
        if (id == "fmt ") {
            // 16-bit PCM, one channel.
            if (size < 16 || u16(body) != 1 || u16(body + 2) != 1 || u16(body + 14) != 16)
                return false;
            audio->sampleRate = int(u32(body + 4));
            haveFormat = audio->sampleRate > 0;
        } else if (id == "data" && haveFormat) {
            // Two bytes make a sample; an odd last byte is dropped, so 5 bytes give 2 samples.
            audio->samples.resize(qsizetype(size / 2));
            for (qsizetype k = 0; k < audio->samples.size(); ++k)
                audio->samples[k] = qint16(u16(body + 2 * k));
            return true;
        }
        // Chunks are padded to an even length: a 5-byte chunk at 12 has its body at 20 and the
        // next chunk at 26.
        at = body + qsizetype(size) + (size & 1);
    }
    return false;
}
