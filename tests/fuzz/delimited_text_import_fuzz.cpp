// A text file to be imported as a table: any bytes, as plain text (any
// encoding), rich text or HTML, read with the guessed layout and with the
// layout switched by the first byte. Reading never fails or hangs, every
// record has at least one field and no more than the column count, and
// reading twice gives the same records.

#include "DelimitedTextReader.h"
#include "FuzzSupport.h"

#include <QFile>

#include <cstddef>
#include <cstdint>

namespace {

QList<QStringList> readAll(DelimitedTextReader& reader)
{
    QList<QStringList> records;
    DelimitedTextReader::Record record;
    FUZZ_REQUIRE(reader.rewind());
    while (reader.nextRecord(&record)) {
        FUZZ_REQUIRE(!record.fields.isEmpty());
        FUZZ_REQUIRE(record.fields.size() <= qMax(1, reader.layout().numberOfColumns));
        FUZZ_REQUIRE(record.line >= 1);
        records.append(record.fields);
    }
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    fuzzsupport::Input input(data, size);
    const std::uint8_t selector = input.takeByte();
    static const char* const names[] = {"table.csv", "table.txt", "table.rtf", "table.html"};
    const QString path = fuzzsupport::scratchFolder() + u'/' + QString::fromLatin1(names[selector % 4]);
    {
        QFile file(path);
        FUZZ_REQUIRE(file.open(QIODevice::WriteOnly));
        file.write(input.rest());
    }
    Error error;
    std::unique_ptr<DelimitedTextReader> reader = DelimitedTextReader::open(path, &error);
    if (!reader) {
        FUZZ_REQUIRE(error);
        return 0;
    }
    DelimitedTextLayout& layout = reader->layout();
    layout.allRowsHaveTheSameNumberOfColumns = (selector & 0x10) == 0;
    layout.ignoreBullets = (selector & 0x20) == 0;
    if (selector & 0x40)
        layout.literalEscaping = (selector >> 2) % 3;
    if (selector & 0x80)
        layout.numberOfColumns = 1 + (selector >> 3) % 5;
    const QList<QStringList> first = readAll(*reader);
    FUZZ_REQUIRE(readAll(*reader) == first);
    FUZZ_REQUIRE(reader->problems().listed().size() <= ImportProblems::listedCount);
    return 0;
}
