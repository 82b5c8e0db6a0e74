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

#include <optional>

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
    QString error;
    const std::optional<CrashReporter::ShownReport> shown = CrashReporter::readReport(reports.first(), &error);
    FUZZ_REQUIRE(shown.has_value());
    // A report within the limit is shown whole; a longer one is cut at the
    // limit, less a character the cut would halve.
    const qint64 over = report.size() - CrashReporter::MaximumShownReportBytes;
    if (over <= 0) {
        FUZZ_REQUIRE(shown->cutBytes == 0);
        FUZZ_REQUIRE(shown->text == QString::fromUtf8(report));
    } else {
        FUZZ_REQUIRE(shown->cutBytes >= over && shown->cutBytes <= over + 3);
    }
    const QString text = BugReport::crashReportText(shown->text, shown->cutBytes);
    FUZZ_REQUIRE(text.contains(shown->text));
    FUZZ_REQUIRE(text.contains(QLatin1String("CRASH REPORT (DO NOT DELETE)")));
    FUZZ_REQUIRE((shown->cutBytes > 0) == text.endsWith(QLatin1String(" is cut.]")));
    return 0;
}
