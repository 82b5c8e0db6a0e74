#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class BKSoftwareUpdateChecker;
class HttpLoader;
class QDialog;

namespace Ui {
class SoftwareUpdate;
}

// The window that offers an update the checker found: the release notes,
// and a button that updates, stops, or relaunches as the update goes on.
class BKSoftwareUpdateWindowController : public QObject {
    Q_OBJECT

public:
    explicit BKSoftwareUpdateWindowController(BKSoftwareUpdateChecker* checker, QObject* parent = nullptr);
    ~BKSoftwareUpdateWindowController() override;

    void showWindow();
    QDialog* window() const;

signals:
    // The user chose to be reminded later.
    void userWantsToBeRemindedLater();

private:
    void updateUserInterface();
    void loadReleaseNotes();

    BKSoftwareUpdateChecker* checker_;
    std::unique_ptr<Ui::SoftwareUpdate> ui_;
    QPointer<QDialog> window_;
    std::unique_ptr<HttpLoader> notesLoader_;
};
