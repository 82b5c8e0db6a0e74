// A user's XSLT style sheet and the document it is applied to: any bytes,
// split at the position the first two bytes give. Applying never crashes,
// a failure always says why, and nothing is written beside the scratch
// folder's style sheet (writing files is forbidden to style sheets).

#include "Error.h"
#include "FuzzSupport.h"
#include "XsltTransform.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    fuzzsupport::Input input(data, size);
    const int high = input.takeByte();
    const int low = input.takeByte();
    const QByteArray payload = input.rest();
    const qsizetype split = std::min<qsizetype>(payload.size(), (high << 8) | low);
    const QByteArray styleSheet = payload.left(split);
    const QByteArray document = payload.mid(split);

    const QString folder = fuzzsupport::scratchFolder();
    const QString path = folder + QStringLiteral("/sheet.xsl");
    {
        QFile file(path);
        FUZZ_REQUIRE(file.open(QIODevice::WriteOnly));
        file.write(styleSheet);
    }
    Error error;
    XsltTransform::apply(styleSheet, QUrl::fromLocalFile(path), document, &error);
    if (error)
        FUZZ_REQUIRE(!error.localizedFailureReason().isEmpty());
    // Only the style sheet itself stands in the folder.
    FUZZ_REQUIRE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                 == QStringList{QStringLiteral("sheet.xsl")});
    return 0;
}
