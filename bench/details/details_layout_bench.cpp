// One relayout of the details pane's rows: 200 shown rows in 6 columns,
// after one row grew a line (the distribution is searched again).
#include "DetailFieldsLayout.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

int main()
{
    QRandomGenerator random(42);
    QList<DetailFieldsLayout::Row> rows;
    for (int i = 0; i < 200; ++i) {
        DetailFieldsLayout::Row row;
        if (i % 12 == 11) {
            row.kind = DetailFieldsLayout::Kind::Space;
        } else {
            row.labelSize = QSize(80, 14);
            row.valueSize = QSize(180, 17 * int(random.bounded(1, 4)));
        }
        rows.append(row);
    }
    constexpr int Width = 6 * DetailFieldsLayout::ColumnUnitWidth;
    DetailFieldsLayout layout;
    layout.layout(rows, false, Width, 600);
    std::vector<double> samples;
    for (int run = 0; run < 20; ++run) {
        // The row grows, then shrinks back on the next run: a search each time.
        rows[0].valueSize.rheight() += run % 2 == 0 ? 17 : -17;
        QElapsedTimer timer;
        timer.start();
        const DetailFieldsLayout::Result result = layout.layout(rows, false, Width, 600);
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (result.columnCount != 6)
            return 1;
    }
    std::sort(samples.begin(), samples.end());
    std::printf("metric details.layout_200_fields_ms %.3f ms\n", samples[samples.size() / 2]);
    return 0;
}
