/*
 * Lists the document's lookup jobs as rows with a status and acts on the selected one. Signals
 * that a job, the helper's operations or the country being tried changed go to scheduleReload,
 * which marks a hidden panel stale or starts a timer that leads to reload. Rows and jobs_ hold
 * object identifiers, not pointers, and an action looks its job up again through jobForID before
 * touching it. Whether the panel shows is decided by the user default: showActivityPanel and
 * closeEvent write it, and followPreference applies it.
 */
#include "QUActivityPanel.h"

#include "LibraryDocument.h"
#include "LibraryDocumentAmazonHelper.h"
#include "LocalizedStrings.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMediaDataFetcherManagedObject.h"
#include "UserDefaults.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Each row keeps its job's ManagedObjectID under this role in the title column; selectedJob reads
// it back.
constexpr int JobIDRole = Qt::UserRole + 1;

// The order decides what wins: an error hides the country, and the country hides "Waiting". A job
// that has not failed, has no country and is not running gets an empty status.
QString statusOf(const QUMediaDataFetcherManagedObject* job)
{
    if (job->fetchingError())
        return job->fetchingErrorLocalizedDescription();
    const QString country = job->localizedTryingCountryName();
    if (!country.isEmpty())
        return LocalizedStrings::stringWithFormat(QULocalizedString("Looking in %@"), {country});
    return job->isRunning() ? QULocalizedString("Waiting") : QString();
}

}  // namespace

QUActivityPanel::QUActivityPanel(LibraryDocumentAmazonHelper* helper, QWidget* parent)
    : QWidget(parent, Qt::Tool), helper_(helper)
{
    setWindowTitle(QULocalizedString("Activity"));
    setObjectName(QStringLiteral("activityPanel"));

    list_ = new QTreeWidget(this);
    list_->setColumnCount(2);
    list_->setHeaderLabels({QULocalizedString("Lookup"), QULocalizedString("Status")});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->header()->setSectionResizeMode(TitleColumn, QHeaderView::Stretch);
    summary_ = new QLabel(this);
    retryButton_ = new QPushButton(QULocalizedString("Retry"), this);
    deleteButton_ = new QPushButton(QULocalizedString("Delete"), this);
    searchButton_ = new QPushButton(QULocalizedString("Search by Hand"), this);
    clearButton_ = new QPushButton(QULocalizedString("Clear Errors"), this);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(summary_, 1);
    for (QPushButton* button : {retryButton_, deleteButton_, searchButton_, clearButton_})
        buttons->addWidget(button);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    resize(520, 260);

    connect(retryButton_, &QPushButton::clicked, this, &QUActivityPanel::retrySelected);
    connect(deleteButton_, &QPushButton::clicked, this, &QUActivityPanel::deleteSelected);
    connect(searchButton_, &QPushButton::clicked, this, &QUActivityPanel::searchForSelected);
    connect(clearButton_, &QPushButton::clicked, this, &QUActivityPanel::clearFailed);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &QUActivityPanel::updateButtons);

    // A single shot of zero length fires once control is back in the event loop, and starting it
    // again while it waits adds no second shot. Ten changes within one event thus cost one reload.
    reloadTimer_.setSingleShot(true);
    reloadTimer_.setInterval(0);
    connect(&reloadTimer_, &QTimer::timeout, this, &QUActivityPanel::reload);
    if (helper) {
        connect(helper, &LibraryDocumentAmazonHelper::operationsChanged, this, &QUActivityPanel::scheduleReload);
        // The country being tried shows as it changes.
        connect(&helper->lookupRunner(), &LookupRunner::tryingCountryChanged, this, &QUActivityPanel::scheduleReload);
        // Only changes to the jobs themselves alter the list: the saves of a
        // large import, which touch none, read nothing here.
        if (LibraryDocument* document = helper->libraryDocument())
            connect(document, &LibraryDocument::objectsDidChange, this, [this](const ObjectChanges& changes) {
                if (touchesJobs(changes))
                    scheduleReload();
            });
    }

    QUMediaDataFetcherManagedObject::registerDefaults();
    connect(&UserDefaults::standard(), &UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == QUShowActivityPanelPreferenceName)
            followPreference();
    });
    // Called directly, since scheduleReload would only set stale_ on a panel that is not visible
    // yet.
    reload();
    followPreference();
}

QUActivityPanel::~QUActivityPanel() = default;

// Static, so it reaches no panel itself: it writes the default, and an existing panel answers
// through its valueChanged connection.
void QUActivityPanel::showActivityPanel()
{
    QUMediaDataFetcherManagedObject::registerDefaults();
    UserDefaults::standard().setBool(QUShowActivityPanelPreferenceName, true);
}

void QUActivityPanel::followPreference()
{
    const bool shown = UserDefaults::standard().boolForKey(QUShowActivityPanelPreferenceName);
    if (shown != isVisible())
        setVisible(shown);
    // Comes after setVisible, so isVisible already holds and the timer starts instead of stale_
    // being set.
    if (shown)
        scheduleReload();
}

// The default is turned off along with the window. Were it left on, the next followPreference
// would bring the closed panel back.
void QUActivityPanel::closeEvent(QCloseEvent* event)
{
    UserDefaults::standard().setBool(QUShowActivityPanelPreferenceName, false);
    QWidget::closeEvent(event);
}

void QUActivityPanel::showEvent(QShowEvent* event)
{
    // Placed on the first showing only, so that a panel the user has moved stays where it was put.
    if (!placed_) {
        placed_ = true;
        placeBesideWindow();
    }
    QWidget::showEvent(event);
    if (stale_)
        reload();
}

void QUActivityPanel::placeBesideWindow()
{
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    if (!window)
        return;
    const QRect frame = window->frameGeometry();
    QScreen* screen = window->screen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    // Before the first showing the frame's size may not include the title bar yet, so the larger
    // of frame and plain size is taken in each direction.
    const QSize size = frameGeometry().size().expandedTo(this->size());
    const int gap = 8;
    // To the right of the window, else to its left, else over its right
    // edge; level with its top, kept on the screen.
    QPoint place(frame.right() + gap, frame.top());
    // Take a screen from 0 to 1919 and a panel 520 wide. A window from 100 to 899 gives x = 907,
    // which fits. One from 700 to 1699 gives 1707, too far right, so x becomes 700 - 8 - 520 =
    // 172. One from 300 to 1899 has no room on the left either (-228), so x becomes 1919 - 520 =
    // 1399.
    if (room.isValid() && place.x() + size.width() > room.right()) {
        place.setX(frame.left() - gap - size.width());
        if (place.x() < room.left())
            place.setX(room.right() - size.width());
    }
    if (room.isValid()) {
        // std::clamp needs its upper bound not to be below the lower one. On a screen narrower
        // than the panel, room.right() - size.width() would be, so std::max raises it to
        // room.left() and the panel's left edge stays in view; the next line does the same for the
        // top.
        place.setX(std::clamp(place.x(), room.left(), std::max(room.left(), room.right() - size.width())));
        place.setY(std::clamp(place.y(), room.top(), std::max(room.top(), room.bottom() - size.height())));
    }
    move(place);
}

void QUActivityPanel::scheduleReload()
{
    // A hidden panel reads the jobs when it shows: the reading waits for
    // the library's writes, which would hold the window once per save.
    if (!isVisible()) {
        stale_ = true;
        return;
    }
    reloadTimer_.start();
}

// The cast inspects the objects themselves, deleted ones included, so they must still be alive
// while the signal is handled.
bool QUActivityPanel::touchesJobs(const ObjectChanges& changes)
{
    for (const QList<ManagedObject*>* set : {&changes.inserted, &changes.updated, &changes.deleted}) {
        for (const ManagedObject* object : *set) {
            if (dynamic_cast<const QUMediaDataFetcherManagedObject*>(object))
                return true;
        }
    }
    return false;
}

// Null for a null identifier, a helper or document that is gone, an object the context has not
// registered, one of another type, or a deleted job. Callers therefore test only the result.
QUMediaDataFetcherManagedObject* QUActivityPanel::jobForID(const ManagedObjectID& id) const
{
    if (!helper_ || !helper_->libraryDocument() || id.isNull())
        return nullptr;
    QULibraryManagedObjectContext* context = helper_->libraryDocument()->libraryManagedObjectContext();
    auto* job = context ? dynamic_cast<QUMediaDataFetcherManagedObject*>(context->objectRegisteredForID(id)) : nullptr;
    return job && !job->isDeleted() ? job : nullptr;
}

// May be shorter than the visible rows when a job was deleted and the reload has not run yet.
QList<QUMediaDataFetcherManagedObject*> QUActivityPanel::shownJobs() const
{
    QList<QUMediaDataFetcherManagedObject*> jobs;
    for (const ManagedObjectID& id : jobs_) {
        if (QUMediaDataFetcherManagedObject* job = jobForID(id))
            jobs.append(job);
    }
    return jobs;
}

QUMediaDataFetcherManagedObject* QUActivityPanel::selectedJob() const
{
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    return jobForID(selected.first()->data(TitleColumn, JobIDRole).value<ManagedObjectID>());
}

void QUActivityPanel::reload()
{
    // This reading covers whatever the timer was waiting for, so a second one is not needed.
    reloadTimer_.stop();
    stale_ = false;
    // The selection is remembered by identifier before clear() destroys the items, then given to
    // the new row with the same one. If the job is gone or is now left out, nothing is reselected.
    const QUMediaDataFetcherManagedObject* wasSelected = selectedJob();
    const ManagedObjectID selectedID = wasSelected ? wasSelected->objectID() : ManagedObjectID();
    list_->clear();
    jobs_.clear();
    int failed = 0;
    const QList<QUMediaDataFetcherManagedObject*> jobs =
        helper_ ? helper_->mediaDataFetchers() : QList<QUMediaDataFetcherManagedObject*>();
    for (QUMediaDataFetcherManagedObject* job : jobs) {
        // Keyword searches belong to the add-by-search sheet.
        if (job->fetchKind() == FetchKind::FetchDisambiguatingMedia && !job->fetchingError())
            continue;
        if (job->fetchingError())
            ++failed;
        auto* item = new QTreeWidgetItem(list_, {job->title(), statusOf(job)});
        item->setData(TitleColumn, JobIDRole, QVariant::fromValue(job->objectID()));
        item->setToolTip(StatusColumn, item->text(StatusColumn));
        jobs_.append(job->objectID());
        if (job->objectID() == selectedID)
            item->setSelected(true);
    }
    // Every listed job that has not failed counts as pending, even one with an empty status: five
    // rows with two errors read "3 pending, 2 failed". Skipped keyword searches count in neither
    // number.
    const int pending = int(jobs_.size()) - failed;
    QString summary = QULocalizedString("%1 pending, %2 failed");
    summary_->setText(summary.arg(pending).arg(failed));
    clearButton_->setEnabled(failed > 0);
    // A reload that reselects nothing may send no selection signal, so the buttons are updated
    // outright.
    updateButtons();
}

// Covers the three buttons that depend on the selected job. Clear Errors depends on the whole list
// and is set in reload.
void QUActivityPanel::updateButtons()
{
    const QUMediaDataFetcherManagedObject* job = selectedJob();
    retryButton_->setEnabled(job && !job->isRunning());
    deleteButton_->setEnabled(job != nullptr);
    searchButton_->setEnabled(job && !job->fetchKeyValue().isEmpty());
}

void QUActivityPanel::retrySelected()
{
    if (QUMediaDataFetcherManagedObject* job = selectedJob())
        job->retry();
    // The job keeps its row, so its new status can wait for the timer.
    scheduleReload();
}

void QUActivityPanel::deleteSelected()
{
    if (QUMediaDataFetcherManagedObject* job = selectedJob())
        job->deleteJob();
    // Runs even when no job was found, so that a row whose job had already gone disappears too.
    reload();
}

void QUActivityPanel::searchForSelected()
{
    if (QUMediaDataFetcherManagedObject* job = selectedJob())
        job->deleteAndStartManualItemCreation();
    reload();
}

// Works on failed jobs as a whole through the helper, whatever row is selected.
void QUActivityPanel::clearFailed()
{
    if (helper_)
        helper_->clearAllOperationsWithErrors();
    reload();
}
