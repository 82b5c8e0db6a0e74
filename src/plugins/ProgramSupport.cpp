#include "ProgramSupport.h"

#include <QByteArray>
#include <QUrl>

#include <cstdio>
#include <exception>

namespace ProgramSupport {

void complain(const QString& program, const QString& message)
{
    const QByteArray line = (program + QStringLiteral(": ") + message + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

int guardedMain(const QString& program, const std::function<int()>& body)
{
    try {
        return body();
    } catch (const std::exception& exception) {
        complain(program, QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        complain(program, QStringLiteral("an unexpected failure"));
    }
    return 2;
}

void drawOffscreen()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

std::optional<ThumbnailRequest> thumbnailRequest(const QStringList& arguments)
{
    if (arguments.size() != 4 || arguments.at(0) != QLatin1String("-s"))
        return std::nullopt;
    bool ok = false;
    const int size = arguments.at(1).toInt(&ok);
    if (!ok || size < 1 || size > 4096)
        return std::nullopt;
    // File managers hand over either a path or a file address.
    const QUrl url(arguments.at(2));
    return ThumbnailRequest{size, url.isLocalFile() ? url.toLocalFile() : arguments.at(2), arguments.at(3)};
}

}  // namespace ProgramSupport
