#pragma once

#include <QDialog>
#include <QPointer>

#include "QUFileRepairWindowController.h"

class QLabel;
class QPushButton;
class QTextEdit;

// The repair's window: the latest step as a heading, the status text, and
// the two buttons whose titles follow the repair's state ("Skip Repairs &
// Run" / "Quit Without Repairs" while it works, then "Run With Repaired
// File" or "Run With Corrupt File" / "Quit").
class QUFileRepairWindow : public QDialog {
    Q_OBJECT

public:
    explicit QUFileRepairWindow(QUFileRepairWindowController* controller, QWidget* parent = nullptr);
    ~QUFileRepairWindow() override;

    // Repairs the library file in a window of its own and returns once the
    // user chose to run (quitting ends the process), with what the repair
    // did.
    static QUFileRepairWindowController::Outcome runRepairWindow(const QString& librarySQLFilePath);

    // Shows the window, runs every step in it and waits for a button,
    // unless the user already chose to skip the rest while it worked.
    void run();

    QTextEdit* textView() const { return textView_; }
    QPushButton* abortButton() const { return abortButton_; }
    QPushButton* quitButton() const { return quitButton_; }

protected:
    // The title bar's close counts as running on (the abort button); the
    // process is never ended by the window manager's close.
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void updateButtonTitles();
    void abortAndContinueRunning();

    QPointer<QUFileRepairWindowController> controller_;
    QLabel* header_ = nullptr;
    QTextEdit* textView_ = nullptr;
    QPushButton* abortButton_ = nullptr;
    QPushButton* quitButton_ = nullptr;
    bool chosen_ = false;
};
