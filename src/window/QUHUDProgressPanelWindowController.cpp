/*
 * Runs the panel shown over a document while a long job works, and keeps each document to one
 * panel through a locked registry. With a Progress, a timer and the finished signal both lead to
 * readProgress(), which passes the state on to the bar and the status line and, at the end, orders
 * the panel out and schedules its deletion. A job on the main thread orders the panel in, runs one
 * pass after each step and orders it out itself. Cancelling only sets a flag and tells the
 * Progress and the listeners; the panel stays until the job ends it.
 */
#include "QUHUDProgressPanelWindowController.h"

#include "LayerClock.h"
#include "LayerRenderer.h"
#include "LocalizedStrings.h"
#include "Progress.h"
#include "QUAnimatedIconLayer.h"
#include "QUHUDProgressIndicator.h"
#include "WindowLogging.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>
#include <mutex>
#include <stdexcept>

namespace {

// The live panels, one per document at most. Created on first use and
// never freed, so it outlives every panel.
struct Registry {
    // Guards the list: look-up, insertion and removal each take it.
    std::mutex mutex;
    QList<QUHUDProgressPanelWindowController*> panels;
};

Registry& registry()
{
    static auto* shared = new Registry;
    return *shared;
}

const QString kDefaultIconBaseName = QStringLiteral("hud-radiowaves");
const QString kDefaultSideImage = QStringLiteral("hud-icon-ql2");

}  // namespace

QUHUDProgressPanelWindowController*
QUHUDProgressPanelWindowController::createHUDWindowControllerForDocument(const void* document, QWidget* window)
{
    QUHUDProgressPanelWindowController* panel = nullptr;
    {
        // The look-up and the insertion in one locked section: two
        // creations for one document cannot both succeed.
        Registry& shared = registry();
        std::lock_guard lock(shared.mutex);
        for (const QUHUDProgressPanelWindowController* existing : std::as_const(shared.panels)) {
            // Documents are told apart by address alone and never read through it. Null counts as
            // a document like any other, so one panel at most is registered for it.
            if (existing->document_ == document)
                return nullptr;
        }
        // Built while the mutex is held, and std::mutex cannot be locked twice by one thread: the
        // constructor must not call anything that uses the registry.
        panel = new QUHUDProgressPanelWindowController(document, window);
        panel->registered_ = true;
        shared.panels.append(panel);
    }
    // The defaults are set once the lock is released. setDuration() returns at once here, as 1.0
    // is also the field's initial value.
    panel->setAnimatedIconBaseName(kDefaultIconBaseName);
    panel->setDuration(1.0);
    panel->setLeftImagePath(kDefaultSideImage);
    panel->setRightImagePath(kDefaultSideImage);
    panel->setIndeterminate(true);
    return panel;
}

// The lock covers the look-up only and does not keep the panel alive, so the pointer must not be
// used beyond the panel's life.
QUHUDProgressPanelWindowController*
QUHUDProgressPanelWindowController::existingHUDWindowControllerForDocument(const void* document)
{
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    for (QUHUDProgressPanelWindowController* existing : std::as_const(shared.panels)) {
        if (existing->document_ == document)
            return existing;
    }
    return nullptr;
}

QUHUDProgressPanelWindowController*
QUHUDProgressPanelWindowController::showProgress(const void* document, QWidget* window,
                                                 const std::shared_ptr<Progress>& progress,
                                                 const UserInterface::ProgressPanel& options)
{
    // Work that is already over gets no panel, so a null result does not always mean that the
    // document had one.
    if (!progress || progress->isFinished())
        return nullptr;
    QUHUDProgressPanelWindowController* panel = createHUDWindowControllerForDocument(document, window);
    if (!panel) {
        qCInfo(lcWindow) << "A progress panel is up already; this job runs without one:" << options.title;
        return nullptr;
    }
    panel->setTitle(options.title);
    panel->setLeftImagePath(options.leftImageName);
    panel->setRightImagePath(options.rightImageName);
    // Changes the panel's height, so it has to come before placeOverWindow(), which centres by the
    // current size.
    panel->setHideStatusAndCancel(options.hideStatusAndCancel);
    panel->setCancelButtonEnabled(options.cancellable);
    panel->setStatusMessage(progress->statusText());
    panel->followProgress(progress);
    panel->placeOverWindow();
    panel->show();
    return panel;
}

QUHUDProgressPanelWindowController::QUHUDProgressPanelWindowController(const void* document, QWidget* window)
    : KeyboardReturningDialog(window, Qt::Dialog | Qt::FramelessWindowHint), document_(document)
{
    setObjectName(QStringLiteral("progressPanel"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Over its document's window only; the rest of the application goes on.
    setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);

    titleLabel_ = new QLabel(this);
    titleLabel_->setObjectName(QStringLiteral("hudTitle"));
    titleLabel_->setAlignment(Qt::AlignCenter);
    QFont titleFont = titleLabel_->font();
    titleFont.setBold(true);
    titleLabel_->setFont(titleFont);

    leftImage_ = new QLabel(this);
    icon_ = new QLabel(this);
    rightImage_ = new QLabel(this);
    for (QLabel* picture : {leftImage_, icon_, rightImage_}) {
        picture->setAlignment(Qt::AlignCenter);
        // The cells keep their size whatever they hold, so a missing picture does not shift the
        // others.
        picture->setFixedSize(64, 64);
    }
    icon_->setObjectName(QStringLiteral("animatedIconView"));

    bar_ = new QUHUDProgressIndicator(this);
    bar_->setObjectName(QStringLiteral("hudProgress"));

    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName(QStringLiteral("hudStatus"));
    statusLabel_->setAlignment(Qt::AlignCenter);
    // Status text may hold characters such as "<", which are to be shown as they are and not read
    // as markup.
    statusLabel_->setTextFormat(Qt::PlainText);

    cancelButton_ = new QPushButton(QULocalizedString("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("cancel"));
    cancelButton_->setAccessibleName(QULocalizedString("Cancel"));
    cancelButton_->setEnabled(false);
    // Keeps Return from pressing Cancel, as it can with an auto-default button in a dialog.
    cancelButton_->setAutoDefault(false);
    connect(cancelButton_, &QPushButton::clicked, this, &QUHUDProgressPanelWindowController::cancel);

    // White text for the dark panel, at about half strength when disabled. Only the two labels get
    // this palette; the button keeps its own.
    QPalette light = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        light.setColor(group, QPalette::WindowText, QColor(255, 255, 255, group == QPalette::Disabled ? 128 : 255));
    for (QLabel* label : {titleLabel_, statusLabel_})
        label->setPalette(light);

    auto* pictures = new QHBoxLayout;
    pictures->addStretch();
    pictures->addWidget(leftImage_);
    pictures->addSpacing(12);
    pictures->addWidget(icon_);
    pictures->addSpacing(12);
    pictures->addWidget(rightImage_);
    pictures->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 12, 20, 12);
    layout->setSpacing(8);
    layout->addWidget(titleLabel_);
    layout->addLayout(pictures);
    layout->addWidget(bar_);
    layout->addWidget(statusLabel_);
    layout->addLayout(buttons);
    setFixedSize(Width, FullHeight);

    // Both timers tick every 34 ms (1000 / 30 + 1), just under 30 times a second. They are only
    // set up here: showEvent() starts the icon's, followProgress() the reading one.
    iconTimer_.setInterval(ReadIntervalMilliseconds);
    connect(&iconTimer_, &QTimer::timeout, this, &QUHUDProgressPanelWindowController::showAnimatedIconFrame);
    readTimer_.setInterval(ReadIntervalMilliseconds);
    connect(&readTimer_, &QTimer::timeout, this, &QUHUDProgressPanelWindowController::readProgress);
}

QUHUDProgressPanelWindowController::~QUHUDProgressPanelWindowController()
{
    // A panel that goes away, ordered in or not, frees its document for
    // the next job.
    unregister();
}

void QUHUDProgressPanelWindowController::unregister()
{
    // Ordering out and the destructor both come here, and the flag makes the second call do
    // nothing. Removal goes by panel, not by document, so a newer panel for the same document
    // keeps its place.
    if (!registered_)
        return;
    Registry& shared = registry();
    std::lock_guard lock(shared.mutex);
    shared.panels.removeAll(this);
    registered_ = false;
}

QPixmap QUHUDProgressPanelWindowController::namedPicture(const QString& name, int side)
{
    if (name.isEmpty())
        return {};
    const QPixmap picture(QStringLiteral(":/images/%1.png").arg(name));
    if (picture.isNull())
        return {};
    // Fitted into a square with its proportions kept: for a side of 48, a picture of 96 by 48
    // becomes 48 by 24. An empty or unknown name has given a null pixmap above, which leaves the
    // label without a picture.
    return picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void QUHUDProgressPanelWindowController::setTitle(const QString& title)
{
    title_ = title;
    titleLabel_->setText(title);
    setWindowTitle(title);
    setAccessibleName(title);
}

void QUHUDProgressPanelWindowController::setStatusMessage(const QString& message)
{
    // QString takes null and empty as equal, so without the second test a null message could not
    // replace an empty one.
    if (statusMessage_ == message && !message.isNull())
        return;
    statusMessage_ = message;
    statusLabel_->setText(message);
}

void QUHUDProgressPanelWindowController::setLeftImagePath(const QString& name)
{
    leftImagePath_ = name;
    leftImage_->setPixmap(namedPicture(name, 48));
}

void QUHUDProgressPanelWindowController::setRightImagePath(const QString& name)
{
    rightImagePath_ = name;
    rightImage_->setPixmap(namedPicture(name, 48));
}

void QUHUDProgressPanelWindowController::setAnimatedIconBaseName(const QString& name)
{
    animatedIconBaseName_ = name;
    // The clock moves from the old layer to the new one, so a clock that was put in from outside
    // outlasts a change of icon or duration.
    std::shared_ptr<LayerClock> clock = iconLayer_ ? iconLayer_->clock() : nullptr;
    iconLayer_ = name.isEmpty() ? nullptr : QUAnimatedIconLayer::layerWithIconBaseName(name, duration_);
    // Also taken when the name is empty. animatedIconBaseName_ still holds the name that was asked
    // for, not the one that plays.
    if (!iconLayer_)
        iconLayer_ = QUAnimatedIconLayer::layerWithIconBaseName(kDefaultIconBaseName, duration_);
    if (iconLayer_ && clock)
        iconLayer_->setClock(clock);
    showAnimatedIconFrame();
}

void QUHUDProgressPanelWindowController::setDuration(double seconds)
{
    if (duration_ == seconds)
        return;
    duration_ = seconds;
    // A layer gets its duration when it is made, so a new duration means building the layer again
    // under the same name.
    if (iconLayer_)
        setAnimatedIconBaseName(animatedIconBaseName_);
}

void QUHUDProgressPanelWindowController::showAnimatedIconFrame()
{
    if (!iconLayer_) {
        icon_->clear();
        return;
    }
    const QSize size = iconLayer_->bounds().size().toSize();
    if (size.isEmpty())
        return;
    QImage frame(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is cleared before the icon is drawn on it.
    frame.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is scaled or turned into a pixmap.
        QPainter painter(&frame);
        LayerRenderer::renderContents(*iconLayer_, painter, iconLayer_->clock()->now());
    }
    if (size != icon_->size())
        frame = frame.scaled(icon_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    icon_->setPixmap(QPixmap::fromImage(frame));
}

void QUHUDProgressPanelWindowController::showEvent(QShowEvent* event)
{
    KeyboardReturningDialog::showEvent(event);
    // The icon plays only while it can be seen.
    showAnimatedIconFrame();
    iconTimer_.start();
    // Made on the first show event and kept until the panel hides; the test stops a repeated show
    // event from making a second one. A panel without a parent has no window to slow down.
    if (QWidget* owner = parentWidget(); owner && !windowPaints_)
        windowPaints_ = std::make_unique<RepaintThrottle>(owner->window(), WindowPaintIntervalMilliseconds);
}

void QUHUDProgressPanelWindowController::hideEvent(QHideEvent* event)
{
    iconTimer_.stop();
    windowPaints_.reset();
    KeyboardReturningDialog::hideEvent(event);
}

void QUHUDProgressPanelWindowController::setIndeterminate(bool indeterminate)
{
    if (indeterminate_ == indeterminate)
        return;
    // The panel's flag and the bar's change together here, so other methods of the panel go
    // through this setter and not straight to the bar.
    indeterminate_ = indeterminate;
    bar_->setIndeterminate(indeterminate);
}

void QUHUDProgressPanelWindowController::setHideStatusAndCancel(bool hide)
{
    if (hideStatusAndCancel_ == hide)
        return;
    hideStatusAndCancel_ = hide;
    statusLabel_->setVisible(!hide);
    cancelButton_->setVisible(!hide);
    // 196 points with the status line and Cancel, 160 without.
    setFixedSize(Width, hide ? FullHeight - HiddenStatusAndCancelShrink : FullHeight);
}

void QUHUDProgressPanelWindowController::setCancelButtonEnabled(bool enabled)
{
    cancelButtonEnabled_ = enabled;
    // The wish is stored apart from the button's state, so enabling Cancel after the user has
    // cancelled does not bring the button back.
    cancelButton_->setEnabled(enabled && !userCancelled_);
}

double QUHUDProgressPanelWindowController::normalizedProgress() const
{
    return bar_->doubleValue();
}

void QUHUDProgressPanelWindowController::setNormalizedProgress(double progress)
{
    // NaN would fail the comparison below, skip the threshold and reach the bar's conversion to
    // int, which is undefined for it.
    if (std::isnan(progress))
        return;
    if (progress < 1.0) {
        // A change the eye cannot see is no change.
        const double width = bar_->width();
        // In a bar 340 points wide standing at 0.50, 0.502 would move it 0.68 points and stops
        // here, while 0.504 would move it 1.36 and goes on. The return comes before the switch to
        // determinate, so an indeterminate bar whose value is 0 stays indeterminate when given 0.
        if (std::abs(bar_->doubleValue() - progress) * width < 1.0)
            return;
    }
    setIndeterminate(false);
    bar_->setDoubleValue(progress);
    // repaint() draws before it returns, so the bar moves even while a job keeps the main thread
    // from its event loop. The wait of over 20 ms between forced draws keeps a quick loop from
    // spending its time on them.
    if (!lastForceDisplay_.isValid() || lastForceDisplay_.elapsed() > 20) {
        if (bar_->isVisible())
            bar_->repaint();
        lastForceDisplay_.start();
    }
}

void QUHUDProgressPanelWindowController::followProgress(const std::shared_ptr<Progress>& progress)
{
    progress_ = progress;
    // Null ends the reading and leaves the panel as it stands, neither hidden nor deleted.
    if (!progress_) {
        readTimer_.stop();
        return;
    }
    // Finished on this thread, the panel goes at once: what the work asks
    // next (an alert) must not show under it.
    connect(progress_.get(), &Progress::finished, this, &QUHUDProgressPanelWindowController::readProgress);
    // Read once straight away, for work that finished before the signal was connected. That
    // reading clears progress_, and the timer must then not start.
    readProgress();
    if (progress_)
        readTimer_.start();
}

void QUHUDProgressPanelWindowController::readProgress()
{
    // The timer and the finished signal can both arrive for the same ending; the second finds
    // nothing to follow and leaves.
    if (!progress_)
        return;
    // Taken once, so that the flag, the fraction and the text below come from the same reading.
    const Progress::State state = progress_->state();
    if (state.finished) {
        readTimer_.stop();
        // Let go before the panel is hidden, as closeEvent() refuses to close while a Progress is
        // followed.
        progress_.reset();
        orderOutProgressPanelAndEndModalSession();
        hide();
        // Deletion waits for the event loop because callers further up may still use the panel:
        // showProgress() goes on with it after followProgress() returns.
        deleteLater();
        return;
    }
    if (state.isIndeterminate())
        setIndeterminate(true);
    else
        setNormalizedProgress(state.fractionCompleted());
    // A null text keeps the last status on show, while an empty one clears it.
    if (!state.statusText.isNull())
        setStatusMessage(state.statusText);
}

void QUHUDProgressPanelWindowController::placeOverWindow()
{
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    QRect area;
    if (window && window->isVisible())
        area = window->frameGeometry();
    else if (const QScreen* screen = this->screen())
        area = screen->availableGeometry();
    // For a window of 1000 by 800 at (100, 100) the centre is (599, 499), and a panel of 380 by
    // 196 goes to (409, 401). With neither a visible window nor a screen it stays where it is.
    if (area.isValid())
        move(area.center() - QPoint(width() / 2, height() / 2));
}

void QUHUDProgressPanelWindowController::orderInProgressPanelAndBeginModalSession()
{
    // Thrown before anything changes, so the running session goes on untouched.
    if (sessionRunning_)
        throw std::logic_error("modal session already started");
    if (statusMessage_.isNull())
        setStatusMessage(QString(""));
    setNormalizedProgress(0);
    // Input to every other window waits while the session runs.
    setWindowModality(Qt::ApplicationModal);
    // The modality has to be set before show(): Qt applies a change to a visible window only once
    // it has been hidden and shown again.
    placeOverWindow();
    show();
    sessionRunning_ = true;
}

QUHUDProgressPanelWindowController::ModalResponse QUHUDProgressPanelWindowController::runModalSession()
{
    if (!sessionRunning_)
        throw std::logic_error("modal session not started");
    // Handles what is pending and returns without waiting for more. A click on Cancel is handled
    // in here, so the flag is read afterwards; once set it stays, and each later pass answers
    // RunStoppedResponse.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return userCancelled_ ? RunStoppedResponse : RunContinuesResponse;
}

QUHUDProgressPanelWindowController::ModalResponse
QUHUDProgressPanelWindowController::runModalSessionWithProgressPercent(double progress, const QString& message)
{
    // Set before the pass, so that the events it handles can already paint them.
    setNormalizedProgress(progress);
    setStatusMessage(message);
    return runModalSession();
}

// May be called more than once. The panel itself is not deleted here, and ordering it in again
// does not put it back in the registry.
void QUHUDProgressPanelWindowController::orderOutProgressPanelAndEndModalSession()
{
    // Also without a session: a panel never ordered in must not hold its
    // document's place for ever.
    unregister();
    sessionRunning_ = false;
    hide();
}

void QUHUDProgressPanelWindowController::cancel()
{
    if (userCancelled_)
        return;
    // Listeners are told while userCancelled() is still false, so they must not call cancel() from
    // here: nothing would stop the repeat. Those that need the flag set wait for
    // userCancelledChanged(), sent last.
    emit progressPanelCancelled(this);
    userCancelled_ = true;
    cancelButton_->setEnabled(false);
    if (progress_)
        progress_->cancel();
    emit userCancelledChanged();
}

void QUHUDProgressPanelWindowController::reject()
{
    // The base class is not called, so Escape never hides the panel by itself. A second Escape
    // gets as far as cancel(), which ignores it.
    if (cancelButtonEnabled_ && !hideStatusAndCancel_)
        cancel();
}

void QUHUDProgressPanelWindowController::closeEvent(QCloseEvent* event)
{
    // The work decides when the panel goes.
    if (progress_ || sessionRunning_)
        event->ignore();
    else
        KeyboardReturningDialog::closeEvent(event);
}

void QUHUDProgressPanelWindowController::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half a point in on each side, so the curve's edge is not cut off by the widget's. Outside
    // the corners nothing is painted, and the translucent background lets the window below show
    // through.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.75F));
}
