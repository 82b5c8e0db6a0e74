/*
 * Small helpers around a program's start and end, on the standard library and POSIX alone.
 * Complaints go to standard error in one write, and an exception is turned into a status there. A
 * request the plain argument check declines comes back as nullopt, and handOver() can replace the
 * process with a fuller program.
 */
#include "PlainProgram.h"

#include <climits>
#include <cstdio>
#include <exception>

#include <unistd.h>

namespace PlainProgram {

void complain(std::string_view program, std::string_view message)
{
    std::string line;
    line.reserve(program.size() + message.size() + 3);
    line.append(program).append(": ").append(message).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

int guardedMain(std::string_view program, const std::function<int()>& body)
{
    try {
        return body();
    } catch (const std::exception& exception) {
        complain(program, exception.what());
    } catch (...) {
        complain(program, "an unexpected failure");
    }
    return 2;
}

int handOver(std::string_view program, std::string_view full, char** argv)
{
    std::string self(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
    // readlink() adds no terminating zero, so its count sets the length. From "/usr/bin/a", the
    // part up to the last slash, "/usr/bin/", is kept.
    self.resize(length > 0 ? size_t(length) : 0);
    const std::string path = self.substr(0, self.rfind('/') + 1) + std::string(full);
    argv[0] = const_cast<char*>(path.c_str());
    ::execv(path.c_str(), argv);
    // Reached only when execv() failed, as success does not return.
    complain(program, path + ": cannot be started");
    return 1;
}

std::optional<ThumbnailRequest> plainThumbnailRequest(const std::vector<std::string>& arguments)
{
    if (arguments.size() != 4 || arguments[0] != "-s")
        return std::nullopt;
    const std::string& digits = arguments[1];
    // Four digits at most keep the sum below within 9999, so it cannot overflow; "0256" gives 256.
    if (digits.empty() || digits.size() > 4)
        return std::nullopt;
    int size = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        size = size * 10 + (c - '0');
    }
    if (size < 1 || size > MaximumThumbnailSize)
        return std::nullopt;
    // A file address ("file:" in any case) is read by the full thumbnailer.
    const std::string& input = arguments[2];
    auto lower = [](char c) { return char(c | 0x20); };
    if (input.size() >= 5 && lower(input[0]) == 'f' && lower(input[1]) == 'i' && lower(input[2]) == 'l'
        && lower(input[3]) == 'e' && input[4] == ':')
        return std::nullopt;
    return ThumbnailRequest{size, input, arguments[3]};
}

}  // namespace PlainProgram
