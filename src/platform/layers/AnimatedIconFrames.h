#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// How a looping icon's numbered frames are found and checked: files named
// base name, hyphen, frame number, extension ("spinner-1.png",
// "spinner-2.png", …), numbered from 1 without gaps, all of one size.
// Pure code over lists of names, so the rules are tested without files.
namespace AnimatedIconFrames {

// The whole number after the last hyphen of the name without its
// extension; 0 when there is none ("busy-large.png").
int frameNumber(const QString& path);
// Compares two frame paths by their numbers: negative, 0 or positive.
int compareFramePaths(const QString& a, const QString& b);

struct Discovery {
    QStringList frameNames;  // base-1.ext … base-n.ext, in order
    QString extension;
};

// The frames for `baseName` among the names of a resource folder: every
// name that begins with the base name counts (so base names of different
// icons must not be prefixes of each other), the extension is that of the
// highest-numbered one. Nothing when the base name is empty or no name
// begins with it.
std::optional<Discovery> discover(const QStringList& resourceNames, const QString& baseName);

// Each of n frames shows for an equal share: i / n for i = 0 … n − 1.
QList<double> keyTimes(qsizetype frameCount);

struct Loaded {
    QList<QImage> frames;
    QString error;  // empty when every frame loaded with one size
};

// Loads each named frame through `load`; stops at the first frame that
// cannot be loaded or whose size differs from the first frame's.
Loaded load(const QStringList& frameNames, const std::function<QImage(const QString&)>& load);

}  // namespace AnimatedIconFrames
