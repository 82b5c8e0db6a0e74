// What the next start reads of a crash: the names in the report folder
// (any files may lie there) and the report itself, any bytes. Only this
// program's reports are offered, oldest first, each a file of the folder,
// and the text offered holds the report after its fixed head.
//
// The input is the folder's file names, one a line, then a NUL byte and
// the bytes of every file.

#include "BugReport.h"
#include "CrashReporter.h"
#include "FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstddef>
#include <cstdint>

namespace {

const QString ProgramName = QStringLiteral("quindle-library-2");

// A name the folder can hold: one path component, without NUL.
QString fileName(const QByteArray& line)
{
    QString name = QString::fromUtf8(line).remove(QChar(0)).replace(QLatin1Char('/'), QLatin1Char('_'));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return name.left(200);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype cut = bytes.indexOf('\0');
    const QByteArray names = cut < 0 ? QByteArray() : bytes.left(cut);
    const QByteArray report = cut < 0 ? bytes : bytes.mid(cut + 1);

    const QString folder = fuzzsupport::scratchFolder();
    QStringList written;
    // A report the crash handler itself names, then the fuzzer's names.
    QStringList wanted{CrashReporter::reportFileName(ProgramName, 1797000000, 4242)};
    for (const QByteArray& line : names.split('\n'))
        if (const QString name = fileName(line); !name.isEmpty())
            wanted.append(name);
    for (const QString& name : std::as_const(wanted)) {
        QFile file(folder + QLatin1Char('/') + name);
        if (written.size() < 16 && file.open(QIODevice::WriteOnly) && file.write(report) == report.size())
            written.append(QFileInfo(file).absoluteFilePath());
    }

    const QStringList reports = CrashReporter::reports(folder, ProgramName);
    QStringList sorted = reports;
    sorted.sort();
    FUZZ_REQUIRE(sorted == reports);
    for (const QString& path : reports) {
        const QFileInfo info(path);
        FUZZ_REQUIRE(written.contains(path));
        FUZZ_REQUIRE(QDir(info.absolutePath()) == QDir(folder));
        FUZZ_REQUIRE(info.fileName().startsWith(ProgramName + QLatin1Char('_')));
        FUZZ_REQUIRE(info.fileName().endsWith(QLatin1String(".crash"), Qt::CaseInsensitive));
    }
    // The handler's own report is always found.
    FUZZ_REQUIRE(written.isEmpty() || reports.contains(written.first()));

    // The first report, read as the next start reads it.
    if (reports.isEmpty())
        return 0;
    QFile file(reports.first());
    FUZZ_REQUIRE(file.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(file.readAll());
    const QString text = BugReport::crashReportText(log);
    FUZZ_REQUIRE(text.endsWith(log));
    FUZZ_REQUIRE(text.contains(QLatin1String("CRASH REPORT (DO NOT DELETE)")));
    return 0;
}
