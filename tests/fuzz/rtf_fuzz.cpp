// Rich text from outside (catalogue descriptions, pasted or imported notes).
// The reader never fails; what it reads must survive our writer: writing
// the document and reading that back gives the same text.

#include "FuzzSupport.h"
#include "RtfReader.h"
#include "RtfWriter.h"

#include <QTextDocument>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArrayView rtf(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const RtfReader reader;
    const std::unique_ptr<QTextDocument> document = reader.read(rtf);
    FUZZ_REQUIRE(document != nullptr);
    const QByteArray written = RtfWriter::write(*document);
    const std::unique_ptr<QTextDocument> again = reader.read(written);
    FUZZ_REQUIRE(again->toPlainText() == document->toPlainText());
    return 0;
}
