#pragma once

#include <QVector>
#include <QtGlobal>

// Synthesised speech: mono signed 16-bit samples at `sampleRate` Hz.
struct SpeechAudio {
    QVector<qint16> samples;
    int sampleRate = 0;

    double durationSeconds() const { return sampleRate > 0 ? double(samples.size()) / sampleRate : 0.0; }
};
