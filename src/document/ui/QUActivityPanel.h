#pragma once

#include "ManagedObjectID.h"
#include "ObjectChanges.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class LibraryDocumentAmazonHelper;
class QLabel;
class QPushButton;
class QTreeWidget;
class QUMediaDataFetcherManagedObject;

// The activity panel: a small window listing the document's catalogue
// lookups still under way and those that failed, with their titles, the
// country being tried or the error, and buttons to retry, delete, search
// by hand instead, or clear every failed one. It is shown while the user
// default QUShowActivityPanelPreferenceName is on, and closing it turns
// the default off; a failed add or refresh turns it on.
class QUActivityPanel : public QWidget {
    Q_OBJECT

public:
    enum Column { TitleColumn = 0, StatusColumn = 1 };

    explicit QUActivityPanel(LibraryDocumentAmazonHelper* helper, QWidget* parent = nullptr);
    ~QUActivityPanel() override;

    // Turns the preference on, which shows the panel (the Window menu's
    // "Activity" item).
    static void showActivityPanel();

    // The jobs in the order shown, and the one selected. Rows keep the
    // jobs' identifiers, so a job deleted meanwhile is simply not found.
    QList<QUMediaDataFetcherManagedObject*> shownJobs() const;
    QUMediaDataFetcherManagedObject* selectedJob() const;
    QTreeWidget* list() const { return list_; }

    // Reads the jobs again now (normally done once per event after a
    // change).
    void reload();

    // The row actions, also behind the buttons.
    void retrySelected();
    void deleteSelected();
    void searchForSelected();
    void clearFailed();

protected:
    void closeEvent(QCloseEvent* event) override;
    // The first time it shows, the panel stands beside its window (on the
    // side with room), never over the desktop's menu bar.
    void showEvent(QShowEvent* event) override;

private:
    void scheduleReload();
    static bool touchesJobs(const ObjectChanges& changes);
    void placeBesideWindow();
    void followPreference();
    void updateButtons();

    QPointer<LibraryDocumentAmazonHelper> helper_;
    QTreeWidget* list_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* retryButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* searchButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QUMediaDataFetcherManagedObject* jobForID(const ManagedObjectID& id) const;

    QList<ManagedObjectID> jobs_;
    QTimer reloadTimer_;
    // Changes came while the panel was hidden; it reads the jobs on showing.
    bool stale_ = false;
    bool placed_ = false;
};
