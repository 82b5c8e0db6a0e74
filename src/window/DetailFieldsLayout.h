#pragma once

#include <QList>
#include <QRect>
#include <QSize>

#include <vector>

// Decides which rows of the details pane show and where they go, without
// touching a widget: the pane hands in what it knows of each row (kind,
// emptiness, flags, sizes) and sets the frames it gets back.
//
// Rows before the list's first separator are dealt out over as many
// columns as the width allows (one per 309 points); the rest go across the
// whole width below the columns. How many rows each column takes is the
// distribution of least score, a column scoring its height to the fourth
// power (tall columns are costly) plus a small term that makes later
// columns dearer, so columns fill from the left.
class DetailFieldsLayout {
public:
    enum class Kind { Attribute, Separator, Space };

    struct Row {
        Kind kind = Kind::Attribute;
        // Visibility inputs (attribute rows).
        bool hiddenByMarker = false;  // no selection, or the key does not apply
        bool isEmpty = false;
        bool isRelevant = false;  // the key matters for the selected items' types
        bool alwaysShowEvenIfNull = false;
        bool onlyShowDuringEditing = false;
        // Geometry inputs. A row without a label has labelSize empty.
        bool hasLabel = true;
        QSize labelSize;
        QSize valueSize;  // a separator's height is its value size's height
        bool verticallyCenterLabel = false;
        bool hasActionButton = false;
        QSize actionButtonSize;
        bool actionButtonIsFlushAgainstValueView = false;
        // Rows sharing one button give the same group; the first shown
        // row of the group carries it. -1: the button is the row's own.
        int actionButtonGroup = -1;
    };

    struct Frames {
        QRect label;
        QRect value;
        QRect actionButton;  // null when the row shows no button
    };

    struct Result {
        QList<bool> shown;
        QList<int> columnCounts;  // rows of the column section per column
        int columnCount = 1;
        int columnWidth = 0;
        int labelColumnWidth = 12;
        int height = 0;
        QList<Frames> frames;  // per row; empty for hidden rows
        QList<int> keyOrder;  // shown attribute rows, in the order placed
    };

    static constexpr int ColumnUnitWidth = 309;
    static constexpr int Margin = 12;
    static constexpr int RowGap = 4;
    static constexpr int SpaceHeight = 14;

    // Which rows show, in list order.
    static QList<bool> visibleRows(const QList<Row>& rows, bool editing);
    // Index of the list's first separator (shown or not), or the row count.
    static int fullWidthSectionStart(const QList<Row>& rows);
    static int columnCount(int contentWidth);
    static int columnWidth(int contentWidth);
    static int labelColumnWidth(const QList<Row>& rows, const QList<bool>& shown);
    // The width each shown attribute row's value may take (0 for others).
    static QList<int> maximumValueWidths(const QList<Row>& rows, const QList<bool>& shown, int contentWidth);

    // The column heights of `rows` (the shown rows of the column section,
    // in order): entry from * n + to is the height of a column holding
    // rows from..to.
    static std::vector<unsigned> columnHeights(const QList<Row>& rows);
    static double columnScore(unsigned height, int columnIndex, int rowCount);
    // The least-score distribution of n rows over `columns` columns, each
    // column's count in order; on equal scores an earlier column takes more
    // rows. Searched over (column, first row) with each answer kept, so
    // the work grows with columns × rows² and not with the number of
    // distributions.
    static QList<int> bestDistribution(const std::vector<unsigned>& heights, int rowCount, int columns,
                                       double* score = nullptr);

    // The whole relayout. `viewportHeight` is the least height of the view.
    // Row value sizes are those after the maximum widths were applied.
    Result layout(const QList<Row>& rows, bool editing, int contentWidth, int viewportHeight);

    // How many times the distribution was searched (it is kept while the
    // shown rows, their heights and the width stay the same).
    int searchCount() const { return searchCount_; }

private:
    std::vector<int> lastShownIndexes_;
    std::vector<unsigned> lastHeights_;
    int lastColumns_ = -1;
    QList<int> lastCounts_;
    int searchCount_ = 0;
};
