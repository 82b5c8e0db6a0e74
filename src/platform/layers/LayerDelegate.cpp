/*
 * Gives the fallback answers: the standard implicit animation, no drawing, no display work.
 */
#include "LayerDelegate.h"

LayerAction LayerDelegate::actionForLayer(Layer&, const QString&)
{
    return LayerAction::standard();
}

void LayerDelegate::drawLayer(const Layer&, QPainter&) { }

void LayerDelegate::displayLayer(Layer&) { }
