/*
 * Checks, without a server, the ordered list of operations that a plan derives from three inputs:
 * the local site, what the server's folder holds, and the hashes recorded at the last publish. The
 * local site is the same in each table row, so an expected list follows from how the row's remote
 * tree or manifest departs from the published state. Plans are flattened to short text lines, so
 * the order is compared as well as the content. The last test stores such hashes on disk, reads
 * them back, and then damages the file.
 */
#include "MirrorPlan.h"
#include "PublishManifest.h"
#include "TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each operation as one short line: "mkdir q", "put q/a.html", "commit
// q/a.html", "rm q/old.css", "rmdir q/old".
QStringList described(const MirrorPlan& plan)
{
    QStringList lines;
    for (const MirrorOperation& operation : plan.operations) {
        switch (operation.kind) {
        case MirrorOperation::MakeFolder:
            lines << QStringLiteral("mkdir ") + operation.path;
            break;
        case MirrorOperation::Upload:
            // The temporary path does not appear in the text line, so it is checked here:
            // q/style.css has to be sent as q/ql-upload-style.css.
            EXPECT_EQ(operation.temporaryPath, MirrorPlan::temporaryPathFor(operation.path));
            lines << QStringLiteral("put ") + operation.path;
            break;
        case MirrorOperation::Commit:
            lines << QStringLiteral("commit ") + operation.path;
            break;
        case MirrorOperation::DeleteFile:
            lines << QStringLiteral("rm ") + operation.path;
            break;
        case MirrorOperation::DeleteFolder:
            lines << QStringLiteral("rmdir ") + operation.path;
            break;
        }
    }
    return lines;
}

// The site of every case: a page, a style sheet, and a cover in a folder.
LocalSite site()
{
    LocalSite local;
    local.folders = {QStringLiteral("images")};
    // Paths, sizes and hashes have to agree with publishedSite() and publishedManifest(). The case
    // that expects no operations depends on it.
    local.files = {
        {QStringLiteral("images/c.png"), 30, "hash-c"},
        {QStringLiteral("index.html"), 10, "hash-index"},
        {QStringLiteral("style.css"), 20, "hash-style"},
    };
    return local;
}

// What the server holds when our last publish there sent site() unchanged.
RemoteEntry publishedSite()
{
    return RemoteEntry::folder({
        {QStringLiteral("images"), RemoteEntry::folder({{QStringLiteral("c.png"), RemoteEntry::file(30)}})},
        {QStringLiteral("index.html"), RemoteEntry::file(10)},
        {QStringLiteral("style.css"), RemoteEntry::file(20)},
    });
}

// Keys are relative to the site's folder, without the leading q/ that the plan's paths carry.
QMap<QString, QByteArray> publishedManifest()
{
    return {{QStringLiteral("images/c.png"), "hash-c"},
            {QStringLiteral("index.html"), "hash-index"},
            {QStringLiteral("style.css"), "hash-style"}};
}

// No file takes its final name before the last one has been uploaded under its temporary name.
// Folders are left out, since only some cases create them. PlanCases reads this list while it is
// being initialised, so the list has to stay defined above it.
const QStringList SendAll{
    QStringLiteral("put q/images/c.png"),    QStringLiteral("put q/index.html"),    QStringLiteral("put q/style.css"),
    QStringLiteral("commit q/images/c.png"), QStringLiteral("commit q/index.html"), QStringLiteral("commit q/style.css"),
};

// An empty remote means nothing stands at the target path. An empty manifest means there is no
// record of an earlier publish, which differs from a record that says nothing useful about one
// file. The name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
struct PlanCase {
    const char* name;
    std::optional<RemoteEntry> remote;
    std::optional<QMap<QString, QByteArray>> manifest;
    QStringList expected;
};

class MirrorPlanTable : public ::testing::TestWithParam<PlanCase> { };

TEST_P(MirrorPlanTable, Operations)
{
    const PlanCase& test = GetParam();
    const MirrorPlan plan = MirrorPlan::make(QStringLiteral("q"), site(), test.remote, test.manifest);
    EXPECT_EQ(described(plan), test.expected);
}

// insert() replaces the hash of a path already there. With {} the path stays, with an empty hash
// that matches no file of the site.
QMap<QString, QByteArray> manifestWith(const QString& path, const QByteArray& hash)
{
    QMap<QString, QByteArray> manifest = publishedManifest();
    manifest.insert(path, hash);
    return manifest;
}

// Works directly below the site's folder only. An existing entry is overwritten whole, so a folder
// replaced this way loses its children too.
RemoteEntry publishedWith(const QString& name, const RemoteEntry& entry)
{
    RemoteEntry remote = publishedSite();
    remote.children[name] = entry;
    return remote;
}

// A file is skipped only when both size and hash agree. Size 11 or -1 against the local 10 sends
// index.html although its hash matches, and the hash "older" sends style.css although its size is
// still 20.
const PlanCase PlanCases[] = {
    {"NothingOnTheServer", std::nullopt, std::nullopt,
     QStringList{QStringLiteral("mkdir q"), QStringLiteral("mkdir q/images")} + SendAll},
    // A file of unchanged size may have changed: without a manifest nothing
    // is known about its content, so everything is sent, pages and all.
    {"SameSizesWithoutManifest", publishedSite(), std::nullopt, SendAll},
    {"UnchangedSinceLastPublish", publishedSite(), publishedManifest(), {}},
    {"ChangedContentOfSameSize", publishedSite(), manifestWith(QStringLiteral("style.css"), "older"),
     {QStringLiteral("put q/style.css"), QStringLiteral("commit q/style.css")}},
    {"PageChangedOnTheServer", publishedWith(QStringLiteral("index.html"), RemoteEntry::file(11)), publishedManifest(),
     {QStringLiteral("put q/index.html"), QStringLiteral("commit q/index.html")}},
    {"SizeUnknownOnTheServer", publishedWith(QStringLiteral("index.html"), RemoteEntry::file(-1)), publishedManifest(),
     {QStringLiteral("put q/index.html"), QStringLiteral("commit q/index.html")}},
    {"FileMissingFromManifest", publishedSite(), manifestWith(QStringLiteral("index.html"), {}),
     {QStringLiteral("put q/index.html"), QStringLiteral("commit q/index.html")}},
    // The folder that stands where the page goes goes only when the new
    // page is there to take its place.
    {"FolderWhereAFileGoes",
     publishedWith(QStringLiteral("index.html"),
                   RemoteEntry::folder({{QStringLiteral("x"), RemoteEntry::folder({{QStringLiteral("y.txt"), RemoteEntry::file(1)}})},
                                        {QStringLiteral("z.txt"), RemoteEntry::file(2)}})),
     publishedManifest(),
     {QStringLiteral("put q/index.html"), QStringLiteral("rm q/index.html/x/y.txt"), QStringLiteral("rmdir q/index.html/x"),
      QStringLiteral("rm q/index.html/z.txt"), QStringLiteral("rmdir q/index.html"), QStringLiteral("commit q/index.html")}},
    {"FileWhereAFolderGoes", publishedWith(QStringLiteral("images"), RemoteEntry::file(5)), publishedManifest(),
     {QStringLiteral("rm q/images"), QStringLiteral("mkdir q/images"), QStringLiteral("put q/images/c.png"),
      QStringLiteral("commit q/images/c.png")}},
    {"FileWhereTheSiteGoes", RemoteEntry::file(3), publishedManifest(),
     QStringList{QStringLiteral("rm q"), QStringLiteral("mkdir q"), QStringLiteral("mkdir q/images")} + SendAll},
    // Leftovers at any depth go after everything is in place, a folder
    // after its contents; an earlier publish's temporary file is one.
    {"LeftoversDeletedLast",
     [] {
         RemoteEntry remote = publishedWith(QStringLiteral("old.html"), RemoteEntry::file(4));
         remote.children[QStringLiteral("images")].children[QStringLiteral("gone.png")] = RemoteEntry::file(6);
         remote.children[QStringLiteral("shelf")] = RemoteEntry::folder(
             {{QStringLiteral("deep"), RemoteEntry::folder({{QStringLiteral("p.html"), RemoteEntry::file(7)}})}});
         // This is the temporary name of style.css, which this row sends again. No rm is expected
         // for it, because the upload writes to that very name and the commit takes it away. The
         // next row covers a temporary file that no upload reuses.
         remote.children[QStringLiteral("ql-upload-style.css")] = RemoteEntry::file(8);
         return remote;
     }(),
     manifestWith(QStringLiteral("style.css"), "older"),
     {QStringLiteral("put q/style.css"), QStringLiteral("commit q/style.css"), QStringLiteral("rm q/old.html"),
      QStringLiteral("rm q/shelf/deep/p.html"), QStringLiteral("rmdir q/shelf/deep"), QStringLiteral("rmdir q/shelf"),
      QStringLiteral("rm q/images/gone.png")}},
    {"StaleTemporaryFileDeleted", publishedWith(QStringLiteral("ql-upload-old.html"), RemoteEntry::file(8)),
     publishedManifest(), {QStringLiteral("rm q/ql-upload-old.html")}},
};

INSTANTIATE_TEST_SUITE_P(Cases, MirrorPlanTable, ::testing::ValuesIn(PlanCases),
                         [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST(MirrorPlan, CountsWhatItSends)
{
    // Only the cover's hash differs, so one file of 30 bytes is sent and the other two count as
    // unchanged.
    const MirrorPlan plan = MirrorPlan::make(QStringLiteral("q"), site(), publishedSite(),
                                             manifestWith(QStringLiteral("images/c.png"), "older"));
    EXPECT_EQ(plan.filesToSend, 1);
    EXPECT_EQ(plan.filesUnchanged, 2);
    EXPECT_EQ(plan.bytesToSend, 30);
    // The prefix goes before the last part of the path, not before the whole path, so a temporary
    // file lies in the same folder as its final name.
    EXPECT_EQ(MirrorPlan::temporaryPathFor(QStringLiteral("q/images/c.png")), QStringLiteral("q/images/ql-upload-c.png"));
    EXPECT_EQ(MirrorPlan::temporaryPathFor(QStringLiteral("top")), QStringLiteral("ql-upload-top"));
}

}  // namespace

namespace {

TEST(PublishManifest, KeepsHashesPerSiteAndIgnoresWhatItCannotRead)
{
    QTemporaryDir folder;
    // Both manifests share one storage folder and differ only in the site's address, so the
    // address has to decide the file path. Otherwise one site's hashes would be taken for
    // another's.
    const PublishManifest site(QStringLiteral("ftp://bob@ftp.example.org:21/www/"), folder.path());
    const PublishManifest other(QStringLiteral("ftp://bob@ftp.example.org:21/other/"), folder.path());
    EXPECT_NE(site.filePath(), other.filePath());
    EXPECT_FALSE(site.load());

    ASSERT_TRUE(site.save(publishedManifest()));
    EXPECT_EQ(site.load(), publishedManifest());
    EXPECT_FALSE(other.load());

    // JSON that breaks off, an array instead of an object, and an unexpected format number all
    // have to read as no manifest, which makes a publish send everything. Each overwrites the good
    // file saved above, so returning the earlier hashes would fail as well.
    for (const QByteArray& damaged : {QByteArray("{\"format\":1,\"files\":"), QByteArray("[1,2]"),
                                      QByteArray("{\"format\":7,\"files\":{}}")}) {
        ASSERT_TRUE(testsupport::writeFile(site.filePath(), damaged));
        EXPECT_FALSE(site.load()) << damaged.constData();
    }
}

}  // namespace
