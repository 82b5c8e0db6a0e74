#include "QUColoredProgressIndicator.h"

#include <QImage>
#include <QPainter>
#include <QStyleOptionProgressBar>

QUColoredProgressIndicator::QUColoredProgressIndicator(QWidget* parent) : QProgressBar(parent)
{
    setTextVisible(false);
}

QUColoredProgressIndicator::~QUColoredProgressIndicator() = default;

void QUColoredProgressIndicator::paintEvent(QPaintEvent*)
{
    // The platform's bar into an image of its own, then everything it drew
    // filled green (source-in keeps its shape), then onto the widget.
    QImage bar(size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    bar.setDevicePixelRatio(devicePixelRatio());
    bar.fill(Qt::transparent);
    {
        QPainter painter(&bar);
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, this);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRect(QPoint(0, 0), size()), barColor());
    }
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), bar);
}
