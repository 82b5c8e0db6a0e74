// quindle-library-2-thumbnailer-full -s SIZE INPUT OUTPUT: the thumbnailer
// for covers of every format Qt and the image layer read (GIF, TIFF,
// JPEG 2000, CMYK JPEG...). quindle-library-2-thumbnailer hands over to it
// the covers it does not read itself.

#include "ProgramSupport.h"
#include "Thumbnail.h"

#include <QCoreApplication>

namespace {

const QString Program = QStringLiteral("quindle-library-2-thumbnailer");

}  // namespace

int main(int argc, char** argv)
{
    return ProgramSupport::guardedMain(Program, [&] {
        QCoreApplication application(argc, argv);
        const std::optional<ProgramSupport::ThumbnailRequest> request =
            ProgramSupport::thumbnailRequest(QCoreApplication::arguments().mid(1));
        if (!request) {
            ProgramSupport::complain(Program, ProgramSupport::ThumbnailUsage);
            return 64;
        }
        Error error;
        if (!Thumbnail::generate(request->inputPath, request->outputPath, request->size, &error)) {
            ProgramSupport::complain(Program, request->inputPath + QStringLiteral(": ") + error.plainDescription());
            return 1;
        }
        return 0;
    });
}
