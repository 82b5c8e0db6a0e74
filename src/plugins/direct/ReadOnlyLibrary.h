#pragma once

#include <string>
#include <vector>

struct sqlite3;

// The application's library file read straight from SQLite, without the
// model and without Qt: a program that a file manager or a shell starts
// for every file it shows pays at each start for whatever it loads, and
// one query by UUID is all it needs.
//
// The file is opened read-only and waits LibraryLocation::BusyTimeoutMs at
// most for the application's lock. A library the running application has
// locked, a missing file, a damaged one or one laid out otherwise all end
// in a problem within a second, never in a wait or a crash; nothing is
// ever written.
class ReadOnlyLibrary {
public:
    enum class Problem {
        None,
        NoLibrary,   // no file there
        Damaged,     // not a library, or a damaged one
        Unreadable,  // locked past the wait, laid out otherwise, ...
    };

    // The entities whose objects are items: "Medium" and those below it.
    static constexpr const char* ItemEntityNames[] = {"Medium", "iTunesAbstractCollection"};

    ReadOnlyLibrary() = default;
    ~ReadOnlyLibrary();
    ReadOnlyLibrary(const ReadOnlyLibrary&) = delete;
    ReadOnlyLibrary& operator=(const ReadOnlyLibrary&) = delete;

    // False, with problem() and reason() set, when the file cannot be opened.
    bool open(const std::string& databasePath);

    // The cover image bytes of the item whose "uuidString" is `uuidString`
    // (the last one when, against the rules, several share it); empty with
    // no problem when no item has it or the item has no cover. The store
    // keeps the item and its cover ("CoverImage") in the table of their
    // root entity and the cover's bytes in a table of their own.
    std::string coverImageData(const std::string& uuidString);

    // One stored value as SQLite holds it.
    struct Value {
        enum class Kind { Null, Integer, Real, Text, Blob } kind = Kind::Null;
        long long integer = 0;
        double real = 0;
        std::string bytes;  // of a text or blob
    };
    // The entity name and the values of `columns` (attributes, or "Z_" and
    // a to-one relationship's name) of the item whose "uuidString" is
    // `uuidString` (the last one, as coverImageData() takes it). False
    // with no problem when no item has it; false with the problem when the
    // library could not be read or has no such column.
    bool itemValues(const std::string& uuidString, const std::vector<std::string>& columns, std::string* entityName,
                    std::vector<Value>* values);

    Problem problem() const { return problem_; }
    // The reason of the last problem, in SQLite's words.
    const std::string& reason() const { return reason_; }

private:
    void failed();
    bool usable(const std::string& uuidString);

    sqlite3* connection_ = nullptr;
    Problem problem_ = Problem::None;
    std::string reason_;
};
