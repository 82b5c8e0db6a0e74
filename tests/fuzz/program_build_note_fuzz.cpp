// Another copy of the program, found where this one would install itself:
// its build number is read from the file's ELF note without running it,
// whatever the file holds.

#include "FuzzSupport.h"
#include "ProgramBuildNote.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::uint32_t number = ProgramBuildNote::buildNumberInBytes(bytes);
    FUZZ_REQUIRE(number == 0
                 || bytes.startsWith("\x7f"
                                     "ELF"));
    return 0;
}
