#pragma once

#include <QColor>
#include <QImage>
#include <QString>

// One kind of particle an emitter makes: how many a second, how long they
// live, how they move, grow, spin and change colour. Ranges spread a value
// evenly either side of it for each particle; speeds change a value per
// second of a particle's life. Angles in radians, 0 along +x; y grows down.
struct EmitterCell {
    QString name;
    QImage contents;
    double birthRate = 0.0;
    double lifetime = 0.0;
    double lifetimeRange = 0.0;
    double velocity = 0.0;
    double velocityRange = 0.0;
    double emissionLongitude = 0.0;
    double emissionRange = 0.0;
    double xAcceleration = 0.0;
    double yAcceleration = 0.0;
    double zAcceleration = 0.0;  // kept for callers; a flat emitter ignores depth
    double scale = 1.0;
    double scaleRange = 0.0;
    double scaleSpeed = 0.0;
    double spin = 0.0;
    double spinRange = 0.0;
    QColor color{Qt::white};
    double redRange = 0.0;
    double greenRange = 0.0;
    double blueRange = 0.0;
    double alphaRange = 0.0;
    double redSpeed = 0.0;
    double greenSpeed = 0.0;
    double blueSpeed = 0.0;
    double alphaSpeed = 0.0;
};
