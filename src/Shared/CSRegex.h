#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// One POSIX extended regular expression, compiled once when the object is
// made. Subjects are matched as UTF-8 (whatever the process locale), and
// every text handed back is decoded from whole UTF-8 characters.
class CSRegex {
public:
    // Compile options. The values are ours and stay fixed; they are
    // translated to the system's flags when compiling.
    enum Option : int {
        Extended = 1,  // always implied
        IgnoreCase = 2,
        NoGroupPositions = 4,  // only yes/no answers are wanted
        NewlineSensitive = 8,  // "." and bracket lists stop at line feeds; ^ and $ match at them
    };

    // A pattern that does not compile is a programming error: throws
    // NamedException named "CSRegexException" with the reason
    // "Could not compile regex "<pattern>": <system message>".
    static CSRegex regexWithPattern(const QString& pattern, int options = 0);
    explicit CSRegex(const QString& pattern, int options = 0);
    ~CSRegex();
    CSRegex(CSRegex&& other) noexcept;
    CSRegex& operator=(CSRegex&& other) noexcept;
    CSRegex(const CSRegex&) = delete;
    CSRegex& operator=(const CSRegex&) = delete;

    // True when the pattern matches anywhere in `string`.
    bool matchesString(const QString& string) const;

    // The text of the leftmost match; empty when there is none.
    std::optional<QString> matchedSubstringOfString(const QString& string) const;

    // Empty when there is no match; otherwise element 0 is the whole match
    // and element i the text of group i (an empty string for a group that
    // took no part in the match).
    std::optional<QStringList> capturedSubstringsOfString(const QString& string) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> d_;
};
