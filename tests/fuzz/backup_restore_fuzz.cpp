// A damaged backup file, checked the way a restore checks it before it
// touches the library: decompressed to a file, then judged by the SQLite
// header, the integrity check and the store's metadata. The first byte
// chooses whether the rest is the backup file itself (0) or the database
// inside it (1), compressed here, so the fuzzer reaches the checks.

#include "BKbzip2.h"
#include "FileManagerBzip2.h"
#include "FuzzSupport.h"
#include "QUBackupAndRestoreWindowController.h"

#include <QFile>
#include <QFileInfo>

#include <cstddef>
#include <cstdint>

namespace {

// Far more than the fuzzer's inputs inflate to with a sound bzip2 stream,
// far less than a hostile one could.
constexpr qint64 Cap = 16 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    fuzzsupport::Input input(data, size);
    const std::uint8_t selector = input.takeByte();
    const QByteArray backup = (selector & 1) ? BKbzip2::dataCompressedWithBzip2(input.rest()) : input.rest();

    const QString folder = fuzzsupport::scratchFolder();
    const QString path = folder + QStringLiteral("/Library.quindlelibrary2backup");
    const QString restored = folder + QStringLiteral("/restored");
    {
        QFile file(path);
        FUZZ_REQUIRE(file.open(QIODevice::WriteOnly));
        FUZZ_REQUIRE(file.write(backup) == backup.size());
    }
    Error error;
    if (!FileManagerBzip2::decompressItemAtPath(path, restored, &error, Cap)) {
        FUZZ_REQUIRE(!error.isNull());
        return 0;
    }
    FUZZ_REQUIRE(QFileInfo(restored).size() <= Cap);
    QUBackupAndRestoreWindowController::validateRestoredDatabase(restored);
    return 0;
}
