// Recordings given to the speech recognizer: any bytes end in samples that
// lie inside the file, or a refusal.

#include "FuzzSupport.h"
#include "SpeechAudioInput.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Error error;
    std::unique_ptr<SpeechAudioInput> input = SpeechAudioInput::wavData(bytes, &error);
    FUZZ_REQUIRE(input || !error.isNull());
    if (!input)
        return 0;
    FUZZ_REQUIRE(input->open(nullptr));
    std::vector<qint16> block(1000);
    qsizetype total = 0;
    for (int n; (n = input->read(block.data(), int(block.size()))) > 0;)
        total += n;
    FUZZ_REQUIRE(total * 2 <= bytes.size());
    return 0;
}
