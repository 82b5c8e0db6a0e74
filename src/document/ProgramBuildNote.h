#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

// Every build of the program carries its build number in an ELF note of
// its own, so another copy's build can be read from its file without
// running it (running an unknown copy could do anything, and a copy from
// another machine may not even start here).
namespace ProgramBuildNote {

inline constexpr std::uint32_t NoteType = 0x314e4251u;  // "QBN1"
inline constexpr char SectionName[] = ".note.quindle.build";

// Reads `size` bytes at `offset`; fewer (or none) past the end.
using Reader = std::function<QByteArray(std::uint64_t offset, std::uint64_t size)>;

// The build number of the ELF program read through `read`; 0 when it is
// not a 64-bit little-endian ELF file or carries no note of ours.
std::uint32_t buildNumber(const Reader& read);
std::uint32_t buildNumberInFile(const QString& path);
std::uint32_t buildNumberInBytes(const QByteArray& bytes);

}  // namespace ProgramBuildNote

// Put once into the program's own sources (the file with its main), at
// file scope; `number` is a literal. The note is written in assembly so
// that its section has the note type whatever the compiler would choose.
#define QL_PROGRAM_BUILD_NOTE_TEXT(number) #number
#define QL_EMBED_PROGRAM_BUILD_NOTE(number)                                                                            \
    __asm__(".pushsection .note.quindle.build,\"a\",@note\n"                                                           \
            ".balign 4\n"                                                                                              \
            ".long 8\n"                                                                                                \
            ".long 4\n"                                                                                                \
            ".long 0x314e4251\n"                                                                                       \
            ".asciz \"Quindle\"\n"                                                                                     \
            ".balign 4\n"                                                                                              \
            ".long " QL_PROGRAM_BUILD_NOTE_TEXT(number) "\n.popsection\n");
