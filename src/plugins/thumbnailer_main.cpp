// quindle-library-2-thumbnailer -s SIZE INPUT OUTPUT: the cover of the item
// behind a metadata file, as a thumbnail PNG (the freedesktop thumbnailer
// convention). Without a cover nothing is written and the status is 1.
//
// A file manager starts it once for every file it shows, and most of what
// a start costs is loading libraries, so it is plain C++ on SQLite, libpng
// and libjpeg alone. What it does not read itself (a cover in another
// format, a metadata file in the XML form, unusual arguments) goes to
// quindle-library-2-thumbnailer-full beside it, with the same arguments.

#include "DirectThumbnail.h"
#include "LibraryLocation.h"
#include "PlainProgram.h"

#include <string>
#include <vector>

namespace {

constexpr std::string_view Program = "quindle-library-2-thumbnailer";

// Runs the thumbnailer that reads every format in place of this one.
int handOver(char** argv)
{
    return PlainProgram::handOver(Program, "quindle-library-2-thumbnailer-full", argv);
}

}  // namespace

int main(int argc, char** argv)
{
    return PlainProgram::guardedMain(Program, [&] {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        if (arguments.size() != 4 || arguments[0] != "-s") {
            PlainProgram::complain(Program, PlainProgram::ThumbnailUsage);
            return 64;
        }
        const std::optional<PlainProgram::ThumbnailRequest> request = PlainProgram::plainThumbnailRequest(arguments);
        if (!request)
            return handOver(argv);
        std::string reason;
        switch (DirectThumbnail::generate(request->inputPath, request->outputPath, request->size,
                                          LibraryLocation::databasePath(), &reason)) {
        case DirectThumbnail::Outcome::Written:
            return 0;
        case DirectThumbnail::Outcome::OtherFormat:
            return handOver(argv);
        case DirectThumbnail::Outcome::Failed:
            break;
        }
        PlainProgram::complain(Program, request->inputPath + ": " + reason);
        return 1;
    });
}
