/*
 * Checks how a build number is read from a program file, and how a program started outside the
 * applications folder offers to move there or to remove itself as a redundant copy. Both parts use
 * small ELF files built in memory: the reader gets damaged variants of one, and the fixture writes
 * them as programs into an isolated home. The installer receives its folders, its build number and
 * a recording user interface, so files and preset answers decide each outcome. The standard user
 * defaults outlive a single installer, so the fixture resets them before and after each test.
 */
#include "ApplicationsFolderInstaller.h"
#include "ProgramBuildNote.h"
#include "UserDefaults.h"

#include "RecordingUserInterface.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstring>

// This test program carries a build note as the application does.
QL_EMBED_PROGRAM_BUILD_NOTE(4242)

namespace {

// Writes a value at an offset, first growing the array with zeros if the field would end past it;
// passing bytes.size() as the offset therefore appends. The bytes go in host order, which must be
// little-endian to agree with the ELF header below.
template <typename T>
void put(QByteArray& bytes, qsizetype at, T value)
{
    if (bytes.size() < at + qsizetype(sizeof(T)))
        bytes.resize(at + qsizetype(sizeof(T)), '\0');
    // A byte copy, because the offset need not be aligned for T.
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// A small ELF file of three sections (none, the section names, our note),
// as the linker lays out a program's, so the cases need no real program.
QByteArray elfWithBuildNote(std::uint32_t number)
{
    // The 64 zero bytes are the ELF header; its section fields are filled in last, once the
    // offsets are known.
    QByteArray bytes(64, '\0');
    // The literal is split after \x7f because E is a hex digit and would be read as part of the
    // escape. The bytes after ELF mean 64-bit, little-endian and version 1.
    std::memcpy(bytes.data(),
                "\x7f"
                "ELF\x02\x01\x01",
                7);
    // The length is given because the names contain NULs. It counts 1 + 9 + 1 + 19 + 1 = 31 bytes,
    // which puts .shstrtab at offset 1 and the note's name at 11, the values used in the section
    // headers.
    const QByteArray names = QByteArray("\0.shstrtab\0.note.quindle.build\0", 31);
    const qsizetype namesAt = 64;
    bytes += names;
    // Aligns the note to four bytes: the names end at 64 + 31 = 95, so the note starts at 96.
    while (bytes.size() % 4)
        bytes += '\0';
    const qsizetype noteAt = bytes.size();
    // The note header holds the owner's length with its NUL (8), the length of the number (4) and
    // the type. Owner and number follow, so the note takes 12 + 8 + 4 = 24 bytes.
    put<std::uint32_t>(bytes, noteAt, 8);
    put<std::uint32_t>(bytes, noteAt + 4, 4);
    put<std::uint32_t>(bytes, noteAt + 8, ProgramBuildNote::NoteType);
    bytes += QByteArray("Quindle\0", 8);
    put<std::uint32_t>(bytes, bytes.size(), number);
    // Rounds up to a multiple of eight. The note ends at 96 + 24 = 120, already a multiple, so the
    // three headers fill 120 to 312. The first stays zero as the empty section.
    const qsizetype sectionsAt = (bytes.size() + 7) / 8 * 8;
    bytes.resize(sectionsAt + 3 * 64, '\0');
    // .shstrtab: type 3 (string table).
    put<std::uint32_t>(bytes, sectionsAt + 64, 1);
    put<std::uint32_t>(bytes, sectionsAt + 64 + 4, 3);
    // Within a section header, 0x18 holds the file offset and 0x20 the size.
    put<std::uint64_t>(bytes, sectionsAt + 64 + 0x18, namesAt);
    put<std::uint64_t>(bytes, sectionsAt + 64 + 0x20, names.size());
    // The note: type 7.
    put<std::uint32_t>(bytes, sectionsAt + 128, 11);
    put<std::uint32_t>(bytes, sectionsAt + 128 + 4, 7);
    put<std::uint64_t>(bytes, sectionsAt + 128 + 0x18, noteAt);
    put<std::uint64_t>(bytes, sectionsAt + 128 + 0x20, 24);
    // The ELF header's fields for the section table: its offset, the size of an entry, the number
    // of entries, and the index of the section holding the names.
    put<std::uint64_t>(bytes, 0x28, sectionsAt);
    put<std::uint16_t>(bytes, 0x3a, 64);
    put<std::uint16_t>(bytes, 0x3c, 3);
    put<std::uint16_t>(bytes, 0x3e, 1);
    return bytes;
}

}  // namespace

TEST(ProgramBuildNote, theBuildIsReadFromTheFileAndDamageReadsAsNone)
{
    // On Linux this path is the running test program, so the number is the one embedded above.
    EXPECT_EQ(ProgramBuildNote::buildNumberInFile(QStringLiteral("/proc/self/exe")), 4242u);
    const QByteArray elf = elfWithBuildNote(2133);
    EXPECT_EQ(ProgramBuildNote::buildNumberInBytes(elf), 2133u);

    QByteArray otherOwner = elf;
    // Changes only the note's owner: the match is case-sensitive, so the lower-case section name
    // stays, and the equal length keeps all offsets valid.
    otherOwner.replace("Quindle", "Quindly");
    QByteArray hugeSectionCount = elf;
    put<std::uint16_t>(hugeSectionCount, 0x3c, 65535);
    QByteArray sectionsPastTheEnd = elf;
    put<std::uint64_t>(sectionsPastTheEnd, 0x28, std::uint64_t(1) << 62);
    QByteArray noteSizePastTheEnd = elf;
    // The note's header is the last 64 bytes of the file, so this overwrites its size field.
    put<std::uint64_t>(noteSizePastTheEnd, elf.size() - 64 + 0x20, 0xffffffffu);
    const struct {
        const char* name;
        QByteArray bytes;
    } damaged[] = {
        {"empty", {}},
        {"a shell script", "#!/bin/sh\necho hello\n"},
        {"cut short", elf.left(elf.size() - 70)},
        {"another owner's note", otherOwner},
        {"too many sections", hugeSectionCount},
        {"sections past the end", sectionsPastTheEnd},
        {"a note larger than the file", noteSizePastTheEnd},
    };
    // Cutting 70 bytes from 312 leaves 242: the note's header is gone and the one before it is
    // incomplete. Like the other damage, this must read as 0.
    for (const auto& file : damaged)
        EXPECT_EQ(ProgramBuildNote::buildNumberInBytes(file.bytes), 0u) << file.name;
}

namespace {

class ApplicationsFolder : public ::testing::Test {
protected:
    ApplicationsFolder()
    {
        UserDefaults::resetStandard();
        for (const char* folder : {"Downloads", "Desktop", "My Stuff", ".local/bin", "path-bin", "build/src/app"})
            QDir().mkpath(home.filePath(QString::fromLatin1(folder)));
        // Lies two folders above build/src/app, the case in which a program in a build tree gets
        // no offer.
        testsupport::writeFile(home.filePath(QStringLiteral("build/CMakeCache.txt")), "# a developer's build\n");
    }
    ~ApplicationsFolder() override { UserDefaults::resetStandard(); }

    // The program (a small ELF file of `build`) placed in `folder` of the home.
    QString programIn(const QString& folder, std::uint32_t build = 2000)
    {
        // An empty folder name means the home itself.
        const QString path = home.filePath(folder.isEmpty() ? QStringLiteral("quindle-library-2")
                                                            : folder + QStringLiteral("/quindle-library-2"));
        testsupport::writeFile(path, elfWithBuildNote(build));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // The build number is passed separately from the file's note; both default to 2000, so the
    // running program and its file agree.
    ApplicationsFolderInstaller installer(const QString& program, std::uint32_t build = 2000)
    {
        ApplicationsFolderInstaller::Places places;
        places.runningProgram = program;
        places.home = home.path();
        places.applicationsFolder = home.filePath(QStringLiteral(".local/bin"));
        places.downloads = home.filePath(QStringLiteral("Downloads"));
        places.desktop = home.filePath(QStringLiteral("Desktop"));
        // path-bin is on the search path, which is why a program there gets no offer.
        places.searchPath = {QStringLiteral("/usr/bin"), home.filePath(QStringLiteral("path-bin"))};
        places.dataHome = home.filePath(QStringLiteral(".local/share"));
        return ApplicationsFolderInstaller(places, build, &user);
    }
    QString installed() const { return home.filePath(QStringLiteral(".local/bin/quindle-library-2")); }
    QString trashed(const QString& name = QStringLiteral("quindle-library-2")) const
    {
        return home.filePath(QStringLiteral(".local/share/Trash/files/") + name);
    }

    testsupport::IsolatedHome home;
    testsupport::RecordingUserInterface user;
};

}  // namespace

TEST_F(ApplicationsFolder, theOfferDependsOnWhereTheProgramRunsAndWhatStandsInBin)
{
    using Offer = ApplicationsFolderInstaller::Offer;
    // The running program is build 2000 throughout. An older copy in bin (1999) or a foreign file
    // can be replaced, an equal one makes the running copy a duplicate, and a newer one (2001)
    // makes it obsolete.
    const struct {
        const char* from;
        std::uint32_t binBuild;  // 0: nothing in bin; 1: a file that is no program of ours
        Offer offer;
        const char* folder;
    } cases[] = {
        {"Downloads", 0, Offer::Move, "downloads folder"},
        {"Desktop", 0, Offer::Move, "desktop folder"},
        {"", 0, Offer::Move, "home folder"},
        {"My Stuff", 0, Offer::Move, "folder named \"My Stuff\""},
        {"Downloads", 1999, Offer::Move, "downloads folder"},
        {"Downloads", 1, Offer::Move, "downloads folder"},
        {"Downloads", 2000, Offer::RemoveDuplicateCopy, "downloads folder"},
        {"Downloads", 2001, Offer::RemoveObsoleteCopy, "downloads folder"},
        {".local/bin", 0, Offer::None, nullptr},
        {"path-bin", 0, Offer::None, nullptr},
        {"build/src/app", 0, Offer::None, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " with " + std::to_string(c.binBuild) + " in bin");
        // Must come before the program is placed: in the .local/bin case the program itself stands
        // at this path.
        QFile::remove(installed());
        const QString program = programIn(QString::fromLatin1(c.from));
        if (c.binBuild == 1)
            testsupport::writeFile(installed(), "#!/bin/sh\n");
        else if (c.binBuild > 1)
            programIn(QStringLiteral(".local/bin"), c.binBuild);
        const ApplicationsFolderInstaller decision = installer(program);
        EXPECT_EQ(decision.offer(), c.offer);
        if (c.folder) {
            EXPECT_EQ(decision.folderDescription(), QString::fromUtf8(c.folder));
        }
    }
}

TEST_F(ApplicationsFolder, movingCopiesFirstThenTrashesAndStartsTheInstalledCopy)
{
    const QString program = programIn(QStringLiteral("Downloads"), 2000);
    programIn(QStringLiteral(".local/bin"), 1999);
    ASSERT_EQ(installer(program).installInApplicationsDirectoryIfDesired(), installed());

    ASSERT_EQ(user.alerts.size(), 1);
    EXPECT_EQ(user.alerts[0].messageText, QStringLiteral("Quindle Library 2 Not in Applications Folder"));
    EXPECT_EQ(user.alerts[0].informativeText,
              QStringLiteral("Rather than having Quindle Library 2 clutter up your downloads folder, would you like me "
                             "to move myself into your Applications folder right now?\n\n(This will remove the older "
                             "version in your Applications folder.)"));
    EXPECT_EQ(user.alerts[0].buttons,
              (QStringList{QStringLiteral("Move to Applications Folder"), QStringLiteral("Do Not Move")}));
    // Build 2000 in place of 1999 shows that the older copy was really replaced.
    EXPECT_EQ(ProgramBuildNote::buildNumberInFile(installed()), 2000u);
    EXPECT_TRUE(QFileInfo(installed()).isExecutable());
    EXPECT_FALSE(QFileInfo::exists(program)) << "the running copy goes to the Trash";
    // Both the old copy in bin and the one that ran are in the Trash, not deleted.
    EXPECT_EQ(QDir(home.filePath(QStringLiteral(".local/share/Trash/files"))).entryList(QDir::Files).size(), 2);

    const QString entry = QString::fromUtf8(testsupport::readFile(
        home.filePath(QStringLiteral(".local/share/applications/com.brightkettle.QuindleLibrary2.desktop"))));
    // The newlines on both sides make this match the whole Exec line, so it must name the
    // installed copy and not the one in Downloads.
    EXPECT_TRUE(entry.contains(QStringLiteral("\nExec=") + installed() + QStringLiteral(" %U\n")))
        << entry.toStdString();
    EXPECT_TRUE(QFileInfo::exists(home.filePath(QStringLiteral(".local/share/mime/packages/quindle-library-2.xml"))));
}

TEST_F(ApplicationsFolder, declinedOffersAreRememberedOnlyWithTheBoxTicked)
{
    const QString program = programIn(QStringLiteral("Downloads"));
    // Picks the second button, Do Not Move.
    user.answer = 1;
    EXPECT_TRUE(installer(program).installInApplicationsDirectoryIfDesired().isEmpty());
    // Each call uses a new installer, so a remembered refusal can only come from the user
    // defaults.
    EXPECT_TRUE(installer(program).installInApplicationsDirectoryIfDesired().isEmpty());
    EXPECT_EQ(user.alerts.size(), 2) << "declined without the box, the offer comes again";
    user.checkBoxAnswer = true;
    EXPECT_TRUE(installer(program).installInApplicationsDirectoryIfDesired().isEmpty());
    EXPECT_TRUE(installer(program).installInApplicationsDirectoryIfDesired().isEmpty());
    // The third offer was shown and declined with the box ticked; the fourth call stayed silent,
    // so the count stops at 3.
    EXPECT_EQ(user.alerts.size(), 3);
    EXPECT_TRUE(UserDefaults::standard().boolForKey(
        ApplicationsFolderInstaller::SuppressPromptToMoveToApplicationsFolderPreferenceName));
    EXPECT_TRUE(QFileInfo::exists(program));
    EXPECT_FALSE(QFileInfo::exists(installed()));
}

TEST_F(ApplicationsFolder, aRedundantCopyGoesToTheTrashAndTheOneInBinStarts)
{
    const struct {
        std::uint32_t binBuild;
        const char* title;
        const char* button;
    } cases[] = {
        {2000, "Duplicate Quindle Library 2 Found", "Remove This Extra Copy"},
        {2001, "Obsolete Quindle Library 2 Found", "Remove This Obsolete Copy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Both cases share one fixture, so the alerts of the first would spoil the count of the
        // second.
        user.alerts.clear();
        const QString program = programIn(QStringLiteral("Desktop"), 2000);
        programIn(QStringLiteral(".local/bin"), c.binBuild);
        ASSERT_EQ(installer(program).installInApplicationsDirectoryIfDesired(), installed());
        ASSERT_EQ(user.alerts.size(), 1);
        EXPECT_EQ(user.alerts[0].messageText, QString::fromUtf8(c.title));
        EXPECT_EQ(user.alerts[0].buttons.value(0), QString::fromUtf8(c.button));
        EXPECT_FALSE(QFileInfo::exists(program));
        EXPECT_EQ(ProgramBuildNote::buildNumberInFile(installed()), c.binBuild) << "the copy in bin is left alone";
        // Empties the Trash, so the next case's copy meets no trashed file of the same name.
        QDir(home.filePath(QStringLiteral(".local/share/Trash"))).removeRecursively();
    }
}
