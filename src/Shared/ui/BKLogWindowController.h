#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QPlainTextEdit;
class QWidget;

// Named debugging windows that show timestamped lines while the boolean
// user default of the same name is set. Turning the default off hides the
// window, turning it on shows it again; the window's frame is kept in the
// user defaults under its name. Controllers live until the application
// quits (or closeAllLogWindows() is called).
class BKLogWindowController : public QObject {
    Q_OBJECT
public:
    // The debug windows the application knows; its entry point turns their
    // defaults off at every launch.
    static inline const QString PeriodicEventsLogWindowName = QStringLiteral("periodicEventsLogWindow");
    static inline const QString AutomaticDeletionsLogWindowName = QStringLiteral("automaticDeletionsLogWindow");
    static inline const QString InsertUpdateDeleteLogWindowName = QStringLiteral("insertUpdateDeleteLogWindow");
    static inline const QString AmazonLookupLogWindowName = QStringLiteral("amazonLookupLogWindow");
    static QStringList debugLogWindowNames();

    // The user-defaults key under which the window of `name` keeps its frame.
    static QString frameDefaultsKey(const QString& name);

    // The controller for `name`, made on first use; nullptr while no
    // QApplication runs and while the default `name` is off. Called off the
    // main thread it answers only a controller that exists already, and
    // asks the main thread to make a missing one.
    static BKLogWindowController* logWindowNamed(const QString& name);

    // Destroys every controller and its window, saving their frames.
    static void closeAllLogWindows();

    ~BKLogWindowController() override;

    QString name() const { return name_; }
    QWidget* window() const;
    QPlainTextEdit* logTextView() const { return logTextView_; }

    // Appends "mm:ss.zzz: " (in blue, the time of the call) and `text` (no
    // line break is added). Callable from any thread; the text changes on
    // the main thread, later, without the caller waiting.
    void log(const QString& text);

    // Empties the text view; the window calls it when it is closed.
    void windowWillClose();

private:
    explicit BKLogWindowController(const QString& name);
    void append(const QString& prefix, const QString& text);
    void followDefault();
    void saveFrame();

    QString name_;
    QPointer<QWidget> window_;
    QPlainTextEdit* logTextView_ = nullptr;
    bool everShown_ = false;
    friend class BKLogWindow;
};
