// Runs one fuzz entry point once over every input file it is given (files,
// or folders of them), so each build checks the seed corpora and every
// input a fuzzer once found, without a fuzzing engine. Every entry point
// lives in this one program (see FuzzTargets.h):
//   fuzz_replay NAME PATH...
//   fuzz_replay --list

#include "FuzzTargets.h"

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

// The input being replayed, for the report of a run that dies on it.
char currentInput[4096];

void reportCurrentInput()
{
    static const char prefix[] = "fuzz_replay: failed on input ";
    [[maybe_unused]] ssize_t written = ::write(2, prefix, sizeof prefix - 1);
    written = ::write(2, currentInput, std::strlen(currentInput));
    written = ::write(2, "\n", 1);
}

void onFatalSignal(int signal)
{
    reportCurrentInput();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

const FuzzTarget* findTarget(const std::string& name)
{
    for (const FuzzTarget& target : fuzzTargets()) {
        if (name == target.name)
            return &target;
    }
    return nullptr;
}

void listTargets(std::FILE* out)
{
    for (const FuzzTarget& target : fuzzTargets())
        std::fprintf(out, "%s\n", target.name);
}

bool replay(const FuzzTarget& target, const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    std::snprintf(currentInput, sizeof currentInput, "%s", file.c_str());
    target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        listTargets(stdout);
        return 0;
    }
    const FuzzTarget* target = argc >= 3 ? findTarget(argv[1]) : nullptr;
    if (!target) {
        std::fprintf(stderr, "usage: fuzz_replay NAME PATH...\n       fuzz_replay --list\nNAME is one of:\n");
        listTargets(stderr);
        return 2;
    }
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(reportCurrentInput);
    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(signal, onFatalSignal);

    int inputs = 0;
    bool ok = true;
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            // In name order, so that a run is the same on every machine.
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
            for (const auto& file : files) {
                ok = replay(*target, file) && ok;
                ++inputs;
            }
        } else {
            ok = replay(*target, path) && ok;
            ++inputs;
        }
    }
    std::printf("%s: %d inputs replayed\n", target->name, inputs);
    // A corpus that went missing must not pass as a clean run.
    return ok && inputs > 0 ? 0 : 1;
}
