/*
 * An attribute set in the constructor makes Qt deliver mouse events past this label.
 */
#include "QUIgnoreClicksImageView.h"

QUIgnoreClicksImageView::QUIgnoreClicksImageView(QWidget* parent) : QLabel(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QUIgnoreClicksImageView::~QUIgnoreClicksImageView() = default;
