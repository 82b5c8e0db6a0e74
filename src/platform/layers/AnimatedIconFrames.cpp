/*
 * Works out an animated icon's frames from a list of names, then loads them. discover() filters by
 * base name, orders the matches with compareFramePaths(), which rests on frameNumber(), and builds
 * names in the form load() takes. No state is kept between calls, and images are reached only
 * through the loadFrame callback.
 */
#include "AnimatedIconFrames.h"

#include <QFileInfo>

#include <algorithm>

namespace {

QString sizeText(const QSize& size)
{
    return QStringLiteral("{%1, %2}").arg(size.width()).arg(size.height());
}

}  // namespace

namespace AnimatedIconFrames {

int frameNumber(const QString& path)
{
    const QString name = QFileInfo(path).completeBaseName();
    const qsizetype hyphen = name.lastIndexOf(QLatin1Char('-'));
    if (hyphen < 0)
        return 0;
    // Leading digits only, as a number parser that stops at the first
    // non-digit would read them.
    const QString tail = name.mid(hyphen + 1);
    qsizetype digits = 0;
    while (digits < tail.size() && tail.at(digits).isDigit())
        ++digits;
    bool ok = false;
    // Reading at most nine digits keeps the value within int: "a-12x.png" gives 12, and a tenth
    // digit is dropped. With no digits, toInt() fails on the empty text and the answer is 0.
    const int number = tail.left(std::min<qsizetype>(digits, 9)).toInt(&ok);
    return ok ? number : 0;
}

int compareFramePaths(const QString& a, const QString& b)
{
    const int left = frameNumber(a), right = frameNumber(b);
    return left < right ? -1 : (left > right ? 1 : 0);
}

std::optional<Discovery> discover(const QStringList& resourceNames, const QString& baseName)
{
    if (baseName.isEmpty())
        return std::nullopt;
    QStringList matching;
    for (const QString& name : resourceNames)
        if (name.startsWith(baseName))
            matching.append(name);
    if (matching.isEmpty())
        return std::nullopt;
    std::stable_sort(matching.begin(), matching.end(),
                     [](const QString& a, const QString& b) { return compareFramePaths(a, b) < 0; });
    Discovery discovery;
    discovery.extension = QFileInfo(matching.last()).suffix();
    // Names are built from the count, not copied from the matches: three matches give base-1 to
    // base-3.
    for (qsizetype i = 1; i <= matching.size(); ++i)
        discovery.frameNames.append(QStringLiteral("%1-%2.%3").arg(baseName).arg(i).arg(discovery.extension));
    return discovery;
}

QList<double> keyTimes(qsizetype frameCount)
{
    QList<double> times;
    // Four frames give 0, 0.25, 0.5 and 0.75; zero frames skip the loop and so the division.
    for (qsizetype i = 0; i < frameCount; ++i)
        times.append(double(i) / double(frameCount));
    return times;
}

Loaded load(const QStringList& frameNames, const std::function<QImage(const QString&)>& loadFrame)
{
    Loaded loaded;
    for (const QString& name : frameNames) {
        const QImage frame = loadFrame(name);
        if (frame.isNull()) {
            // Frames loaded before the failure stay in the result, so a caller must check error,
            // not whether frames is empty.
            loaded.error = QStringLiteral("Unable to create image holder for %1").arg(name);
            return loaded;
        }
        if (!loaded.frames.isEmpty() && frame.size() != loaded.frames.front().size()) {
            loaded.error = QStringLiteral("Frame sizes differ between frames: original %1 != %2")
                               .arg(sizeText(loaded.frames.front().size()), sizeText(frame.size()));
            return loaded;
        }
        loaded.frames.append(frame);
    }
    return loaded;
}

}  // namespace AnimatedIconFrames
