// The names of the files in the backup folder are whatever the user (or
// another program) gave them; the newest backup is found by the date read
// from them. Beyond not crashing: a name read as a backup's carries a valid
// date, and the name made for that date reads back as the same date.

#include "FuzzSupport.h"
#include "QUBackupAndRestoreWindowController.h"

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<QDateTime> date = QUBackupAndRestoreWindowController::dateOfBackupFileName(name);
    if (!date)
        return 0;
    FUZZ_REQUIRE(date->isValid());
    const QString made = QUBackupAndRestoreWindowController::defaultBackupFileName(*date);
    FUZZ_REQUIRE(!made.contains(u':'));
    FUZZ_REQUIRE(QUBackupAndRestoreWindowController::dateOfBackupFileName(made) == date);
    return 0;
}
