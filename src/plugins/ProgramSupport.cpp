/*
 * Hands Qt strings on to the plain program helpers and turns a thumbnailer's argument list into a
 * request that is either complete or absent.
 */
#include "ProgramSupport.h"

#include "PlainProgram.h"

#include <QByteArray>
#include <QUrl>

namespace ProgramSupport {

void complain(const QString& program, const QString& message)
{
    PlainProgram::complain(program.toStdString(), message.toStdString());
}

int guardedMain(const QString& program, const std::function<int()>& body)
{
    return PlainProgram::guardedMain(program.toStdString(), body);
}

void drawOffscreen()
{
    // Qt reads this variable when the application object is made, so the call has to come before
    // that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

std::optional<ThumbnailRequest> thumbnailRequest(const QStringList& arguments)
{
    if (arguments.size() != 4 || arguments.at(0) != QLatin1String("-s"))
        return std::nullopt;
    bool ok = false;
    const int size = arguments.at(1).toInt(&ok);
    if (!ok || size < 1 || size > PlainProgram::MaximumThumbnailSize)
        return std::nullopt;
    // File managers hand over either a path or a file address.
    const QUrl url(arguments.at(2));
    // A bare path has no scheme, so isLocalFile is false and the text passes unchanged.
    return ThumbnailRequest{size, url.isLocalFile() ? url.toLocalFile() : arguments.at(2), arguments.at(3)};
}

}  // namespace ProgramSupport
