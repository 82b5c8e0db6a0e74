// quindle-library-2-thumbnailer -s SIZE INPUT OUTPUT: the cover of the item
// behind a metadata file, as a thumbnail PNG (the freedesktop thumbnailer
// convention). Without a cover nothing is written and the status is 1.

#include "ProgramSupport.h"
#include "Thumbnail.h"

#include <QCoreApplication>
#include <QUrl>

namespace {

const QString Program = QStringLiteral("quindle-library-2-thumbnailer");

// File managers hand over either a path or a file address.
QString localPath(const QString& argument)
{
    const QUrl url(argument);
    return url.isLocalFile() ? url.toLocalFile() : argument;
}

}  // namespace

int main(int argc, char** argv)
{
    return ProgramSupport::guardedMain(Program, [&] {
        QCoreApplication application(argc, argv);
        const QStringList arguments = QCoreApplication::arguments().mid(1);
        bool ok = false;
        const int size = arguments.size() == 4 && arguments.at(0) == QLatin1String("-s") ? arguments.at(1).toInt(&ok)
                                                                                         : 0;
        if (!ok || size < 1 || size > 4096) {
            ProgramSupport::complain(Program, QStringLiteral("usage: quindle-library-2-thumbnailer -s SIZE INPUT OUTPUT"));
            return 64;
        }
        const QString input = localPath(arguments.at(2));
        Error error;
        if (!Thumbnail::generate(input, arguments.at(3), size, &error)) {
            ProgramSupport::complain(Program, input + QStringLiteral(": ") + error.plainDescription());
            return 1;
        }
        return 0;
    });
}
