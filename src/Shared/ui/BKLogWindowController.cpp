/*
 * Keeps one debug log window per name, made on demand while the user default of that name is on,
 * in a registry guarded by a mutex. logWindowNamed() hands out controllers; away from the main
 * thread it returns an existing one or queues the creation and answers null. log() takes the time
 * and queues the text for the controller's thread. The windows show and hide with their default,
 * and the controllers are deleted when the application quits.
 */
#include "BKLogWindowController.h"

#include "LocalizedStrings.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHash>
#include <QMutex>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QThread>
#include <QTime>
#include <QVBoxLayout>

namespace {

// The mutex guards both containers. creationRequested holds the names whose creation is queued, so
// that repeated calls from background threads queue it only once.
struct Registry {
    QMutex mutex;
    QHash<QString, BKLogWindowController*> controllers;
    QSet<QString> creationRequested;
};

Registry& registry()
{
    static Registry shared;
    return shared;
}

// The cast also turns down a plain QCoreApplication, under which widgets cannot exist. This check
// must precede onMainThread(), which uses the instance without testing it.
bool applicationIsRunning()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr && !QCoreApplication::closingDown();
}

bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

// The window itself: it tells its controller when it closes and keeps the
// frame when it is hidden.
class BKLogWindow : public QWidget {
public:
    explicit BKLogWindow(BKLogWindowController* controller) : controller_(controller)
    {
        // An open log window must not keep the application running once its other windows are
        // closed.
        setAttribute(Qt::WA_QuitOnClose, false);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        controller_->saveFrame();
        // This empties the text, so a window shown again after closing starts blank. Merely hiding
        // it keeps the lines.
        controller_->windowWillClose();
        QWidget::closeEvent(event);
    }
    void showEvent(QShowEvent* event) override
    {
        // saveFrame() relies on this flag: a window that was never shown must not overwrite the
        // stored frame.
        controller_->everShown_ = true;
        QWidget::showEvent(event);
    }
    void hideEvent(QHideEvent* event) override
    {
        controller_->saveFrame();
        QWidget::hideEvent(event);
    }

private:
    BKLogWindowController* controller_;
};

QStringList BKLogWindowController::debugLogWindowNames()
{
    return {PeriodicEventsLogWindowName, AutomaticDeletionsLogWindowName, InsertUpdateDeleteLogWindowName,
            AmazonLookupLogWindowName};
}

QString BKLogWindowController::frameDefaultsKey(const QString& name)
{
    return QStringLiteral("BKLogWindowController Frame ") + name;
}

BKLogWindowController* BKLogWindowController::logWindowNamed(const QString& name)
{
    if (name.isEmpty() || !applicationIsRunning())
        return nullptr;
    // Asked on every call, even when the window exists, so callers get no controller while the
    // default is off.
    if (!UserDefaults::standard().boolForKey(name))
        return nullptr;
    Registry& shared = registry();
    QMutexLocker lock(&shared.mutex);
    if (BKLogWindowController* existing = shared.controllers.value(name))
        return existing;
    if (!onMainThread()) {
        // Widgets are made on the main thread only; a later call finds it.
        if (!shared.creationRequested.contains(name)) {
            shared.creationRequested.insert(name);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [name] {
                    {
                        // The inner block releases the mutex before logWindowNamed() locks it
                        // again; a QMutex is not recursive and would deadlock.
                        QMutexLocker lock(&registry().mutex);
                        registry().creationRequested.remove(name);
                    }
                    logWindowNamed(name);
                },
                Qt::QueuedConnection);
        }
        return nullptr;
    }
    // The constructor reads defaults and may show a window, so it runs without the lock. Only the
    // main thread gets this far, so no other thread can insert the same name meanwhile.
    lock.unlock();
    // The windows go, with their frames saved, when the application quits.
    static QPointer<QCoreApplication> hookedApplication;
    // Connects once per application object. The QPointer becomes null when that object is
    // destroyed, so a later one gets its own connection.
    if (hookedApplication != QCoreApplication::instance()) {
        hookedApplication = QCoreApplication::instance();
        QObject::connect(hookedApplication, &QCoreApplication::aboutToQuit, hookedApplication,
                         [] { closeAllLogWindows(); });
    }
    auto* controller = new BKLogWindowController(name);
    lock.relock();
    shared.controllers.insert(name, controller);
    return controller;
}

void BKLogWindowController::closeAllLogWindows()
{
    QHash<QString, BKLogWindowController*> controllers;
    {
        // The table is emptied under the lock, so later lookups find no dying controller, and the
        // deletion, which saves frames, runs outside it.
        QMutexLocker lock(&registry().mutex);
        controllers.swap(registry().controllers);
    }
    qDeleteAll(controllers);
}

BKLogWindowController::BKLogWindowController(const QString& name) : name_(name)
{
    auto* window = new BKLogWindow(this);
    window_ = window;
    window->setObjectName(name);
    window->setWindowTitle(
        LocalizedStrings::stringWithFormat(LocalizedStrings::localizedString(QStringLiteral("Debug Log: %@")), {name}));
    logTextView_ = new QPlainTextEdit(window);
    logTextView_->setReadOnly(true);
    logTextView_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(logTextView_);
    window->resize(560, 360);
    // Comes after resize(), so the size above serves only when no usable frame is stored.
    window->restoreGeometry(UserDefaults::standard().dataForKey(frameDefaultsKey(name)));

    UserDefaults::standard().observe(name, this, [this] { followDefault(); });
    // Applies the present value at once instead of waiting for a change.
    followDefault();
}

BKLogWindowController::~BKLogWindowController()
{
    // The frame has to be read while the window still exists.
    saveFrame();
    delete window_.data();
}

QWidget* BKLogWindowController::window() const
{
    return window_.data();
}

void BKLogWindowController::followDefault()
{
    if (!window_)
        return;
    if (UserDefaults::standard().boolForKey(name_))
        window_->show();
    else
        window_->hide();
}

void BKLogWindowController::saveFrame()
{
    if (window_ && everShown_)
        UserDefaults::standard().setValue(frameDefaultsKey(name_), window_->saveGeometry());
}

void BKLogWindowController::log(const QString& text)
{
    // The time is taken when the line is logged, not when it is shown.
    const QString prefix = QTime::currentTime().toString(QStringLiteral("mm:ss.zzz")) + QStringLiteral(": ");
    // Queued even on the main thread, so log() never touches the widget itself and can be called
    // from other threads. With this object as context, calls still pending when it is deleted are
    // dropped.
    QMetaObject::invokeMethod(
        this, [this, prefix, text] { append(prefix, text); }, Qt::QueuedConnection);
}

void BKLogWindowController::append(const QString& prefix, const QString& text)
{
    if (!logTextView_)
        return;
    // A cursor of its own leaves the user's selection in the view alone.
    QTextCursor cursor(logTextView_->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat blue;
    blue.setForeground(QColor(Qt::blue));
    cursor.insertText(prefix, blue);
    // The fresh format keeps the blue of the prefix from spreading to the text.
    cursor.insertText(text, QTextCharFormat());
    logTextView_->verticalScrollBar()->setValue(logTextView_->verticalScrollBar()->maximum());
}

void BKLogWindowController::windowWillClose()
{
    if (logTextView_)
        logTextView_->clear();
}
