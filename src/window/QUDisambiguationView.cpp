/*
 * Builds the list rows for the matches of a search and turns a double click into a request to add
 * them. The base class keeps the items and the selection; the constructor gives it makeRow() as
 * the maker of its rows and listens to two of its signals.
 */
#include "QUDisambiguationView.h"

#include "LocalizedStrings.h"
#include "ManagedObject.h"
#include "QUMedia.h"

QUDisambiguationView::QUDisambiguationView(QWidget* parent) : QUSimpleStackingCollectionView(parent)
{
    setObjectName(QStringLiteral("disambiguationView"));
    setAccessibleName(QULocalizedString("Matches"));
    setItemPrototype(&QUDisambiguationView::makeRow, QSize(320, 44));
    // A double click on a selected row keeps the whole selection, so several matches go in
    // together; on another row, that row alone is selected first. The selection must be right
    // before the signal, which carries no index.
    connect(this, &QUSimpleStackingCollectionView::itemDoubleClicked, this, [this](qsizetype index) {
        if (!selectionIndexes().contains(index))
            setSelectionIndexes({index});
        emit addSelectedRequested();
    });
    // The names carry positions, so the rows are numbered afresh from 0 after each change.
    connect(this, &QUSimpleStackingCollectionView::itemsChanged, this, [this] {
        const QList<QWidget*> rows = itemViews();
        for (qsizetype i = 0; i < rows.size(); ++i)
            rows.at(i)->setObjectName(QStringLiteral("disambiguationRow%1").arg(i));
    });
}

QUDisambiguationView::~QUDisambiguationView() = default;

QWidget* QUDisambiguationView::makeRow(ManagedObject* match, QWidget* parent)
{
    QString title;
    QStringList parts;
    if (match) {
        title = match->valueForKey(QStringLiteral("title")).toString();
        const QString creators = match->valueForKey(QStringLiteral("creatorsCompositeString")).toString();
        // One creator per line becomes one line: "A\nB" gives "A, B". The copy is there because
        // replace() changes its string in place.
        if (!creators.isEmpty())
            parts.append(QString(creators).replace(QLatin1Char('\n'), QStringLiteral(", ")));
        const QString type = match->valueForKey(QStringLiteral("type")).toString();
        if (!type.isEmpty())
            parts.append(QUMedia::humanReadableNameForMediumType(type));
    }
    // Reached with an empty title and no parts when the match is null, so that row reads
    // "Untitled" too.
    if (title.isEmpty())
        title = QULocalizedString("Untitled");
    return makeTitledRow(parent, title, parts.join(QStringLiteral(" \u2014 ")), true);
}
