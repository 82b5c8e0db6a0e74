// quindle-library-2-thumbnailer -s SIZE INPUT OUTPUT: the cover of the item
// behind a metadata file, as a thumbnail PNG (the freedesktop thumbnailer
// convention). Without a cover nothing is written and the status is 1.
//
// A file manager starts it once for every file it shows, so it loads as
// little as it can: Qt's core, SQLite, libpng and libjpeg. A cover in
// another format goes to quindle-library-2-thumbnailer-full beside it.

#include "DirectThumbnail.h"
#include "ProgramSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

const QString Program = QStringLiteral("quindle-library-2-thumbnailer");

// Runs the thumbnailer that reads every format in place of this one, with
// the same arguments; returns only when it cannot be started.
int handOver(char** argv)
{
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QByteArray full =
        QFile::encodeName(QDir(QFileInfo(self).path()).filePath(QStringLiteral("quindle-library-2-thumbnailer-full")));
    argv[0] = const_cast<char*>(full.constData());
    ::execv(full.constData(), argv);
    ProgramSupport::complain(Program, QFile::decodeName(full) + QStringLiteral(": cannot be started"));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    return ProgramSupport::guardedMain(Program, [&] {
        // No application object: nothing here needs one, and it costs.
        QStringList arguments;
        for (int i = 1; i < argc; ++i)
            arguments.append(QFile::decodeName(argv[i]));
        const std::optional<ProgramSupport::ThumbnailRequest> request = ProgramSupport::thumbnailRequest(arguments);
        if (!request) {
            ProgramSupport::complain(Program, ProgramSupport::ThumbnailUsage);
            return 64;
        }
        Error error;
        switch (DirectThumbnail::generate(request->inputPath, request->outputPath, request->size, &error)) {
        case DirectThumbnail::Outcome::Written:
            return 0;
        case DirectThumbnail::Outcome::OtherFormat:
            return handOver(argv);
        case DirectThumbnail::Outcome::Failed:
            break;
        }
        ProgramSupport::complain(Program, request->inputPath + QStringLiteral(": ") + error.plainDescription());
        return 1;
    });
}
