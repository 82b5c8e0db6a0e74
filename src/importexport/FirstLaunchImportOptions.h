#pragma once

#include <QList>
#include <QString>

#include <optional>

class Error;

// What a brand-new library starts with when there is no older library to
// bring in: empty, or the sample library (lookups of the catalogue numbers
// listed in the resource sampleASINs.txt); the user's default friends are
// added either way.
namespace FirstLaunchImportOptions {

// The user default recording that the user has answered the choice once:
// a later brand-new library then starts empty without asking again.
inline const QString AnsweredPreferenceName = QStringLiteral("QUFirstLaunchImportOptionsAnswered");

// The sheet's choices.
inline constexpr int StartEmptyOption = 0;
inline constexpr int LoadSampleLibraryOption = 1;

struct SampleEntry {
    QString number;
    // Lower case.
    QString country;
    bool operator==(const SampleEntry&) const = default;
};

// The entries of a sample list: one a line, a catalogue number of exactly
// 10 characters, optionally followed by "," and a two-letter country
// ("us" without one). Other lines are skipped; a line's end may be CR LF.
QList<SampleEntry> sampleEntries(const QString& text);

// The list shipped with the program.
QString sampleListPath();
std::optional<QString> readSampleList(const QString& path, Error* error);

}  // namespace FirstLaunchImportOptions
