#pragma once

#include "UserInterface.h"

#include "KeyboardReturningDialog.h"
#include "RepaintThrottle.h"
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

class Progress;
class QLabel;
class QUAnimatedIconLayer;
class QPushButton;
class QUHUDProgressIndicator;

// The dark, translucent panel that shows a long job over the document's
// window: a title, a picture on either side of the job's icon, a bar, a
// status line and Cancel. It is window-modal over the document's window,
// which keeps painting, or stands alone when there is no window yet (the
// library's upgrade at start-up).
//
// Most jobs run on workers and hand the panel a Progress (followProgress()
// or showProgress()): the panel reads it on a timer, at most 30 times a
// second, Cancel cancels it, and the panel goes when the work finishes.
// A job that must step on the main thread runs a modal session instead:
// orderIn…(), then after each step runModalSession(), which processes the
// pending events once (input to other windows blocked), then orderOut…().
//
// At most one panel exists per document; a registry under a lock holds
// them from creation until the panel is ordered out or goes away, whether
// or not it was ever ordered in.
class QUHUDProgressPanelWindowController : public KeyboardReturningDialog {
    Q_OBJECT

public:
    enum ModalResponse { RunContinuesResponse, RunStoppedResponse };

    // A new panel for `document` over `window` (null: a window of its
    // own), or null when the document already has one. The caller owns it.
    static QUHUDProgressPanelWindowController* createHUDWindowControllerForDocument(const void* document,
                                                                                    QWidget* window = nullptr);
    // The document's registered panel, or null.
    static QUHUDProgressPanelWindowController* existingHUDWindowControllerForDocument(const void* document);

    // Creates, configures and shows a panel that follows `progress` and
    // deletes itself when the work finishes. Null, showing nothing, when
    // the document already has a panel.
    static QUHUDProgressPanelWindowController* showProgress(const void* document, QWidget* window,
                                                            const std::shared_ptr<Progress>& progress,
                                                            const UserInterface::ProgressPanel& options);

    ~QUHUDProgressPanelWindowController() override;

    const void* progressDocument() const { return document_; }

    QString title() const { return title_; }
    void setTitle(const QString& title);
    QString statusMessage() const { return statusMessage_; }
    void setStatusMessage(const QString& message);
    // Names of the pictures beside the icon ("hud-icon-ql2").
    QString leftImagePath() const { return leftImagePath_; }
    void setLeftImagePath(const QString& name);
    QString rightImagePath() const { return rightImagePath_; }
    void setRightImagePath(const QString& name);
    // The icon's numbered frames ("hud-radiowaves" for hud-radiowaves-1.png
    // and on), played in a loop of `duration` seconds while the panel
    // shows; an unknown name plays the panel's own icon.
    QString animatedIconBaseName() const { return animatedIconBaseName_; }
    void setAnimatedIconBaseName(const QString& name);
    double duration() const { return duration_; }
    void setDuration(double seconds);
    // The layer that plays the icon (its clock may be replaced), and the
    // drawing of its frame of now into the icon's place.
    const std::shared_ptr<QUAnimatedIconLayer>& animatedIconLayer() const { return iconLayer_; }
    void showAnimatedIconFrame();

    bool isIndeterminate() const { return indeterminate_; }
    void setIndeterminate(bool indeterminate);
    // Hides the status line and Cancel; the panel is 36 points shorter.
    bool hideStatusAndCancel() const { return hideStatusAndCancel_; }
    void setHideStatusAndCancel(bool hide);
    bool cancelButtonEnabled() const { return cancelButtonEnabled_; }
    void setCancelButtonEnabled(bool enabled);

    // From 0 to 1. A change that would move the bar by less than one point
    // does nothing at all (a value of 1 always counts); otherwise the bar
    // turns determinate and shows it, drawn at once unless it was drawn
    // within the last 0.02 seconds.
    void setNormalizedProgress(double progress);
    double normalizedProgress() const;

    bool userCancelled() const { return userCancelled_; }
    bool isModalSessionRunning() const { return sessionRunning_; }

    // Reads `progress` on a timer from now on: its fraction (or
    // indeterminate), its status text; Cancel cancels it; when it finishes
    // the panel is ordered out and deleted.
    void followProgress(const std::shared_ptr<Progress>& progress);
    const std::shared_ptr<Progress>& followedProgress() const { return progress_; }

    // Shows the panel and begins its session. Twice is a programming error.
    void orderInProgressPanelAndBeginModalSession();
    // One pass of the session. Without a session, a programming error.
    ModalResponse runModalSession();
    ModalResponse runModalSessionWithProgressPercent(double progress, const QString& message);
    // Hides the panel, ends its session and takes it out of the registry
    // (also when it was never ordered in).
    void orderOutProgressPanelAndEndModalSession();

    QUHUDProgressIndicator* progressIndicator() const { return bar_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QLabel* statusLabel() const { return statusLabel_; }

    // The panel's height with status and Cancel shown.
    static constexpr int FullHeight = 196;
    static constexpr int Width = 380;
    static constexpr int HiddenStatusAndCancelShrink = 36;
    static constexpr int ReadIntervalMilliseconds = 1000 / 30 + 1;
    // How often the window under the panel paints while the panel shows.
    static constexpr int WindowPaintIntervalMilliseconds = 200;

public slots:
    // The Cancel button: stops the session, tells the listeners
    // (progressPanelCancelled), then marks the panel cancelled.
    void cancel();
    // Escape cancels when Cancel is offered and does nothing otherwise; the
    // panel never closes on its own.
    void reject() override;

signals:
    void progressPanelCancelled(QUHUDProgressPanelWindowController* panel);
    void userCancelledChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QUHUDProgressPanelWindowController(const void* document, QWidget* window);
    void unregister();
    void readProgress();
    void placeOverWindow();
    static QPixmap namedPicture(const QString& name, int side);

    const void* document_ = nullptr;
    QString title_;
    QString statusMessage_;
    QString leftImagePath_;
    QString rightImagePath_;
    QString animatedIconBaseName_;
    std::shared_ptr<QUAnimatedIconLayer> iconLayer_;
    QTimer iconTimer_;
    double duration_ = 1.0;
    bool indeterminate_ = false;
    bool hideStatusAndCancel_ = false;
    bool cancelButtonEnabled_ = false;
    bool userCancelled_ = false;
    bool sessionRunning_ = false;
    bool registered_ = false;
    QElapsedTimer lastForceDisplay_;

    QLabel* titleLabel_ = nullptr;
    QLabel* leftImage_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* rightImage_ = nullptr;
    QUHUDProgressIndicator* bar_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPushButton* cancelButton_ = nullptr;

    std::shared_ptr<Progress> progress_;
    QTimer readTimer_;
    // The window under the panel paints a few times a second while the
    // panel shows: the work changes it far more often.
    std::unique_ptr<RepaintThrottle> windowPaints_;
};
