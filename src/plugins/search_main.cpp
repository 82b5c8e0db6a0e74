// quindle-library-2-search: the desktop search of the library.
//
//   quindle-library-2-search --extract FILE   the search attributes of the
//                                             item behind a metadata file, as JSON
//   quindle-library-2-search --provider       the shells' search providers on
//                                             the session bus (started by D-Bus)
//
// A search indexer starts the extract once for every file it indexes, and
// most of what a start costs is loading libraries, so this program is
// plain C++ on SQLite alone: it reads the attributes of an ordinary item
// from its row. Everything else (the providers, an item with a
// description or on loan, a metadata file in the XML form...) goes to
// quindle-library-2-search-full beside it, with the same arguments.

#include "DirectExtract.h"
#include "LibraryLocation.h"
#include "PlainProgram.h"

#include <cstdio>
#include <string>

namespace {

constexpr std::string_view Program = "quindle-library-2-search";

int handOver(char** argv)
{
    return PlainProgram::handOver(Program, "quindle-library-2-search-full", argv);
}

}  // namespace

int main(int argc, char** argv)
{
    return PlainProgram::guardedMain(Program, [&] {
        if (argc != 3 || std::string_view(argv[1]) != "--extract")
            return handOver(argv);
        const std::string path = argv[2];
        std::string json;
        std::string reason;
        switch (DirectExtract::extract(path, LibraryLocation::databasePath(), &json, &reason)) {
        case DirectExtract::Outcome::Written:
            std::fwrite(json.data(), 1, json.size(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case DirectExtract::Outcome::Elsewhere:
            return handOver(argv);
        case DirectExtract::Outcome::NoItem:
            PlainProgram::complain(Program, path + ": no item" + (reason.empty() ? std::string() : ": " + reason));
            return 1;
        case DirectExtract::Outcome::Failed:
            break;
        }
        PlainProgram::complain(Program, path + ": " + reason);
        return 1;
    });
}
