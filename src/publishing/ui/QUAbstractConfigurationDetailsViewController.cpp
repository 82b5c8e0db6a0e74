/*
 * Holds the details view of one choice and stores its typed fields after a short pause.
 * scheduleCommit() restarts a timer that ends in commitEditing(), which passes the work to the
 * subclass's storeEdits(). After tearDown() no view is made and nothing more is stored.
 */
#include "QUAbstractConfigurationDetailsViewController.h"

#include "QUAbstractPickAndConfigureViewController.h"

#include <QTimer>

namespace {

// How long after the last keystroke the typed fields are stored.
constexpr int CommitDelayMs = 400;

}  // namespace

QUAbstractConfigurationDetailsViewController::QUAbstractConfigurationDetailsViewController(
    QUAbstractPickAndConfigureViewController* picker, QObject* representedObject)
    : QObject(picker), picker_(picker), representedObject_(representedObject)
{
}

QUAbstractConfigurationDetailsViewController::~QUAbstractConfigurationDetailsViewController()
{
    // The guarded pointer is null if a parent widget already deleted the view, and the delete then
    // does nothing.
    delete view_;
}

bool QUAbstractConfigurationDetailsViewController::isChosen() const
{
    return picker_ && picker_->chosenIdentifier() == identifier();
}

QWidget* QUAbstractConfigurationDetailsViewController::view()
{
    if (!view_ && hasDetailsToInspect() && !tornDown_)
        view_ = makeView();
    return view_;
}

void QUAbstractConfigurationDetailsViewController::scheduleCommit()
{
    if (!commitTimer_) {
        commitTimer_ = new QTimer(this);
        commitTimer_->setSingleShot(true);
        commitTimer_->setInterval(CommitDelayMs);
        connect(commitTimer_, &QTimer::timeout, this, &QUAbstractConfigurationDetailsViewController::commitEditing);
    }
    commitTimer_->start();
}

void QUAbstractConfigurationDetailsViewController::commitEditing()
{
    // An explicit commit cancels the pending one, so the same edits are not stored twice.
    if (commitTimer_)
        commitTimer_->stop();
    if (!tornDown_ && view_)
        storeEdits();
}

void QUAbstractConfigurationDetailsViewController::tearDown()
{
    if (tornDown_)
        return;
    // Must come before the flag is set and the represented object dropped: afterwards
    // commitEditing() stores nothing.
    commitEditing();
    tornDown_ = true;
    representedObject_ = nullptr;
    picker_ = nullptr;
}
