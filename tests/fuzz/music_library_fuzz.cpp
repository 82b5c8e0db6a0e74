// A music player's library file (its XML property list or Rhythmbox's
// rhythmdb.xml), and the artwork and audio files its covers are searched
// in: any bytes. Reading never fails or hangs, reads the same twice, and
// hands over tracks only from a file read whole. A picture found in a file
// lies inside it and begins with its signature. Players' property lists
// are read by a scanner of their own, held to the general XML parser.

#include "FuzzSupport.h"
#include "MusicLibraryReader.h"
#include "QUiTunesAbstractCollectionMedia.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    fuzzsupport::Input input(data, size);
    const QByteArray bytes = input.rest();
    const QString path = QStringLiteral("/music/rhythmdb.xml");
    const MusicLibraryReader::Contents contents = MusicLibraryReader::readBytes(bytes, path);
    const MusicLibraryReader::Contents again = MusicLibraryReader::readBytes(bytes, path);
    FUZZ_REQUIRE(contents.complete == again.complete && contents.tracks == again.tracks);
    FUZZ_REQUIRE(contents.complete || !contents.failure.isEmpty());
    FUZZ_REQUIRE(contents.complete || contents.tracks.isEmpty());
    // Read a few bytes at a time, as from a file read in pieces, it reads
    // the same wherever the general XML parser does (its push parser reads
    // a few odd document type declarations differently in small pieces).
    const MusicLibraryReader::Contents general = MusicLibraryReader::readBytes(bytes, path, 1 << 20, true);
    const MusicLibraryReader::Contents generalPieces = MusicLibraryReader::readBytes(bytes, path, 7, true);
    const MusicLibraryReader::Contents pieces = MusicLibraryReader::readBytes(bytes, path, 7, false);
    if (generalPieces.complete == general.complete && generalPieces.tracks == general.tracks)
        FUZZ_REQUIRE(pieces.complete == contents.complete && pieces.tracks == contents.tracks);
    // What the reader's own scanner of players' files reads, the general
    // XML parser reads too, and the same.
    if (contents.complete) {
        FUZZ_REQUIRE(general.complete && general.tracks == contents.tracks
                     && general.libraryPersistentID == contents.libraryPersistentID);
    }

    const QByteArray picture = QUiTunesCoverScanning::imageInBytes(bytes);
    if (!picture.isEmpty()) {
        FUZZ_REQUIRE(bytes.contains(picture));
        FUZZ_REQUIRE(picture.startsWith("\x89PNG\r\n\x1a\n") || picture.startsWith("\xff\xd8\xff\xe0"));
    }
    return 0;
}
