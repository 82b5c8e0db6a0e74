/*
 * Finds the program's build number inside an ELF image without loading it. The two wrappers hand
 * buildNumber() a Reader over a file or a byte array; it reads the header, the section table and
 * the section names in turn, and passes the first matching note section to buildNumberInNotes().
 * Sizes and offsets come from the input, so they are checked against limits or the bytes really
 * read, and input that does not fit ends in 0.
 */
#include "ProgramBuildNote.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace ProgramBuildNote {

namespace {

// Bounds on what a file may make us read: a program has a few dozen
// sections with short names and one small note of ours.
constexpr std::uint64_t MaximumSections = 4096;
constexpr std::uint64_t MaximumNamesSize = 1 << 20;
constexpr std::uint64_t MaximumNoteSectionSize = 1 << 16;

// Copies the bytes because the offset need not be aligned for T. The offset is compared first, so
// the subtraction after it cannot wrap; on failure `value` keeps what it held.
template <typename T>
bool readAt(const QByteArray& bytes, std::uint64_t offset, T* value)
{
    if (offset > std::uint64_t(bytes.size()) || sizeof(T) > std::uint64_t(bytes.size()) - offset)
        return false;
    std::memcpy(value, bytes.constData() + offset, sizeof(T));
    return true;
}

// Rounds up to the padding of note fields: 5 gives 8, and 8 stays 8. Working in 64 bits keeps a
// 32-bit size near its maximum from wrapping to 0.
std::uint64_t alignedTo4(std::uint64_t size)
{
    return (size + 3) & ~std::uint64_t(3);
}

std::uint32_t buildNumberInNotes(const QByteArray& notes)
{
    std::uint64_t at = 0;
    const std::uint64_t end = std::uint64_t(notes.size());
    // `at` never passes `end`, since `next` is checked before it is taken, so this subtraction
    // cannot wrap; a round moves on by at least the 12 header bytes. Our note at 0 has its name at
    // 12, its number at 20 and its end at 24.
    while (end - at >= 12) {
        std::uint32_t nameSize = 0;
        std::uint32_t descriptionSize = 0;
        std::uint32_t type = 0;
        readAt(notes, at, &nameSize);
        readAt(notes, at + 4, &descriptionSize);
        readAt(notes, at + 8, &type);
        const std::uint64_t name = at + 12;
        const std::uint64_t description = name + alignedTo4(nameSize);
        const std::uint64_t next = description + alignedTo4(descriptionSize);
        if (next > end)
            return 0;
        // The eight name bytes take in the terminating zero.
        if (type == NoteType && nameSize == 8 && descriptionSize == 4
            && std::memcmp(notes.constData() + name, "Quindle", 8) == 0) {
            std::uint32_t number = 0;
            readAt(notes, description, &number);
            return number;
        }
        at = next;
    }
    return 0;
}

}  // namespace

std::uint32_t buildNumber(const Reader& read)
{
    // ELF64 header: identification, then the section header table's
    // offset (0x28), entry size (0x3a), count (0x3c) and the index of the
    // section names (0x3e).
    const QByteArray header = read(0, 64);
    if (header.size() < 64
        || std::memcmp(header.constData(),
                       "\x7f"
                       "ELF",
                       4)
            != 0
        || header.at(4) != 2 || header.at(5) != 1)
        return 0;
    std::uint64_t sectionsOffset = 0;
    std::uint16_t entrySize = 0;
    std::uint16_t count = 0;
    std::uint16_t namesIndex = 0;
    readAt(header, 0x28, &sectionsOffset);
    readAt(header, 0x3a, &entrySize);
    readAt(header, 0x3c, &count);
    readAt(header, 0x3e, &namesIndex);
    // An entry of at least 64 bytes holds the fields section() reads, which end at 0x28, so
    // section() can ignore readAt()'s result once the whole table has been read.
    if (entrySize < 64 || count == 0 || count > MaximumSections || namesIndex >= count)
        return 0;
    const QByteArray sections = read(sectionsOffset, std::uint64_t(entrySize) * count);
    if (std::uint64_t(sections.size()) != std::uint64_t(entrySize) * count)
        return 0;
    // A section header: name offset (0), type (4), file offset (0x18),
    // size (0x20).
    const auto section = [&](std::uint16_t index, std::uint32_t* name, std::uint32_t* type, std::uint64_t* offset,
                             std::uint64_t* size) {
        const std::uint64_t at = std::uint64_t(index) * entrySize;
        readAt(sections, at, name);
        readAt(sections, at + 4, type);
        readAt(sections, at + 0x18, offset);
        readAt(sections, at + 0x20, size);
    };
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    section(namesIndex, &name, &type, &offset, &size);
    if (size > MaximumNamesSize)
        return 0;
    const QByteArray names = read(offset, size);
    // sizeof counts the terminating zero, so a longer name that merely starts with ours does not
    // match.
    const std::uint64_t wantedSize = sizeof(SectionName);
    for (std::uint16_t index = 0; index < count; ++index) {
        section(index, &name, &type, &offset, &size);
        constexpr std::uint32_t NoteSection = 7;
        if (type != NoteSection || name >= std::uint64_t(names.size())
            || std::uint64_t(names.size()) - name < wantedSize
            || std::memcmp(names.constData() + name, SectionName, wantedSize) != 0)
            continue;
        if (size > MaximumNoteSectionSize)
            return 0;
        return buildNumberInNotes(read(offset, size));
    }
    return 0;
}

std::uint32_t buildNumberInFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return buildNumber([&file](std::uint64_t offset, std::uint64_t size) {
        // Past the end the answer is empty; this check also keeps the subtraction below from
        // wrapping.
        if (offset > std::uint64_t(file.size()) || !file.seek(qint64(offset)))
            return QByteArray();
        return file.read(qint64(std::min<std::uint64_t>(size, std::uint64_t(file.size()) - offset)));
    });
}

std::uint32_t buildNumberInBytes(const QByteArray& bytes)
{
    return buildNumber([&bytes](std::uint64_t offset, std::uint64_t size) {
        if (offset >= std::uint64_t(bytes.size()))
            return QByteArray();
        return bytes.mid(qsizetype(offset), qsizetype(std::min<std::uint64_t>(size, bytes.size() - offset)));
    });
}

}  // namespace ProgramBuildNote
