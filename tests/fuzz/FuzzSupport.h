#pragma once

// What the fuzz entry points share: one set-up per process, a scratch
// folder per input, invariants that stop the run, and selector bytes taken
// off the front of an input.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fuzzsupport {

// Once per process, whichever entry point comes first: the offscreen
// platform and a QGuiApplication, HOME and the XDG folders inside a private
// temporary folder (removed at exit), US English as the default locale, and
// Qt's messages kept quiet unless QL_FUZZ_VERBOSE is set (a fatal message
// still aborts). Cheap after the first call.
void initialize();

// The process's private folder (HOME), for what lives as long as the process.
QString processFolder();
// An empty folder for the current input; every call empties it again.
QString scratchFolder();

// Aborts with the failed expression when an invariant of the code under
// test does not hold, so that the fuzzer and the replay report the input.
[[noreturn]] void fail(const char* expression, const char* file, int line);

// Reads an input front to back: selector bytes first, the rest as payload.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : data_(reinterpret_cast<const char*>(data)), size_(static_cast<qsizetype>(size))
    {
    }

    // The next byte, 0 once the input is used up.
    std::uint8_t takeByte() { return position_ < size_ ? static_cast<std::uint8_t>(data_[position_++]) : 0; }
    // Everything not taken yet.
    QByteArray rest() const { return QByteArray(data_ + position_, size_ - position_); }
    QString restAsUtf8() const { return QString::fromUtf8(data_ + position_, size_ - position_); }

private:
    const char* data_;
    qsizetype size_;
    qsizetype position_ = 0;
};

}  // namespace fuzzsupport

#define FUZZ_REQUIRE(condition) ((condition) ? static_cast<void>(0) : fuzzsupport::fail(#condition, __FILE__, __LINE__))
