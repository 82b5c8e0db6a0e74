/*
 * Gives the stacking view its row factory, makeRow(), and the order of its rows, soonest scheduled
 * date first.
 */
#include "QULookupsView.h"

#include "LocalizedStrings.h"
#include "QUMediaDataFetcherManagedObject.h"

QULookupsView::QULookupsView(QWidget* parent) : QUSimpleStackingCollectionView(parent)
{
    setObjectName(QStringLiteral("lookupsView"));
    setAccessibleName(QULocalizedString("Lookups"));
    setItemPrototype(&QULookupsView::makeRow, QSize(240, 40));
}

QULookupsView::~QULookupsView() = default;

const QList<SortDescriptor>& QULookupsView::scheduledDateSortDescriptors()
{
    static const QList<SortDescriptor> descriptors{SortDescriptor(QUMediaDataFetcherScheduledDateAttributeKey, true)};
    return descriptors;
}

QWidget* QULookupsView::makeRow(ManagedObject* object, QWidget* parent)
{
    QString title;
    QString status;
    // The status is the first text that isn't empty: the error, then the country being tried, then
    // "Waiting...", so an error hides the country. An object of another class still gets a row,
    // with empty texts.
    if (auto* job = dynamic_cast<QUMediaDataFetcherManagedObject*>(object)) {
        title = job->title();
        status = job->fetchingErrorLocalizedDescription();
        if (status.isEmpty())
            status = job->localizedTryingCountryName();
        if (status.isEmpty())
            status = QULocalizedString("Waiting...");
    }
    return makeTitledRow(parent, title, status, false);
}
