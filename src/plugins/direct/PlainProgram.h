#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the programs beside the application share at their edges, in plain
// C++ so that a program without Qt has them too.
namespace PlainProgram {

// Writes "PROGRAM: MESSAGE" and a line end to standard error. The message
// is written as it stands: a path holding "%" is text, not a format.
void complain(std::string_view program, std::string_view message);

// Runs a program's body, turning anything it throws into a complaint and
// the status 2: no exception leaves a program.
int guardedMain(std::string_view program, const std::function<int()>& body);

// Runs the program named `full` beside this one in its place, with the
// same arguments; returns (the status 1, after a complaint) only when it
// cannot be started.
int handOver(std::string_view program, std::string_view full, char** argv);

inline constexpr std::string_view ThumbnailUsage = "usage: quindle-library-2-thumbnailer -s SIZE INPUT OUTPUT";
// The largest thumbnail side asked for that is drawn.
inline constexpr int MaximumThumbnailSize = 4096;

// A thumbnailer's arguments, "-s SIZE INPUT OUTPUT" as the thumbnailer
// convention passes them, taken in their plainest form only: a size of
// decimal digits and an input path that is no file address. nullopt for
// anything else, which the full thumbnailer judges.
struct ThumbnailRequest {
    int size = 0;
    std::string inputPath;
    std::string outputPath;
};
std::optional<ThumbnailRequest> plainThumbnailRequest(const std::vector<std::string>& arguments);

}  // namespace PlainProgram
