// The music player's tracks mirrored into a library of their own, one
// track dictionary at a time: any keys with any values of any kind. The
// mirror keeps one track per persistent ID of a track it mirrors (no
// podcasts, no playlist links), each in one collection item, and no
// collection without tracks or two of one album; a second file replaces
// the first's tracks, and the same file read again changes nothing.
//
// The input is text: a track's values one a line as KEY=KIND:VALUE (KIND
// s text, i whole number, r real number, b yes or no, d date, a list of
// texts split at commas, x data, t a dictionary of texts as a=b,c=d),
// tracks apart by a blank line, and a line "==" before the second file.
// The entry writes each file as the player does, as an XML property list.

#include "FetchRequest.h"
#include "FuzzLibrary.h"
#include "LibraryDocumentServices.h"
#include "MusicLibraryReader.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUiTunesAbstractCollectionMedia.h"
#include "QUiTunesTrack.h"
#include "QUiTunesTrackParser.h"

#include <QDateTime>
#include <QFile>
#include <QSet>

#include <cstddef>
#include <cstdint>

namespace {

// Leaves out what XML 1.0 cannot hold.
QString xmlText(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE || u == 0xFFFF)
            continue;
        out.append(c);
    }
    return out.toHtmlEscaped();
}

QString plistValue(const QString& kind, const QString& value)
{
    if (kind == QLatin1String("i"))
        return QStringLiteral("<integer>%1</integer>").arg(xmlText(value));
    if (kind == QLatin1String("r"))
        return QStringLiteral("<real>%1</real>").arg(xmlText(value));
    if (kind == QLatin1String("b"))
        return value.startsWith(u'1') || value.startsWith(u't') ? QStringLiteral("<true/>")
                                                                : QStringLiteral("<false/>");
    if (kind == QLatin1String("d"))
        return QStringLiteral("<date>%1</date>").arg(xmlText(value));
    if (kind == QLatin1String("x"))
        return QStringLiteral("<data>%1</data>").arg(QString::fromLatin1(value.toUtf8().toBase64()));
    if (kind == QLatin1String("a")) {
        QString list = QStringLiteral("<array>");
        for (const QString& item : value.split(u','))
            list += QStringLiteral("<string>%1</string>").arg(xmlText(item));
        return list + QStringLiteral("</array>");
    }
    if (kind == QLatin1String("t")) {
        QString dictionary = QStringLiteral("<dict>");
        for (const QString& pair : value.split(u',')) {
            dictionary += QStringLiteral("<key>%1</key><string>%2</string>")
                              .arg(xmlText(pair.section(u'=', 0, 0)), xmlText(pair.section(u'=', 1)));
        }
        return dictionary + QStringLiteral("</dict>");
    }
    return QStringLiteral("<string>%1</string>").arg(xmlText(value));
}

// One file's tracks as the player writes them.
QByteArray plistOfTracks(const QString& text)
{
    QString tracks;
    int number = 0;
    for (const QString& block : text.split(QStringLiteral("\n\n"))) {
        QString entries;
        for (const QString& line : block.split(u'\n')) {
            const qsizetype equals = line.indexOf(u'=');
            if (equals <= 0)
                continue;
            const QString rest = line.mid(equals + 1);
            const qsizetype colon = rest.indexOf(u':');
            const QString kind = colon < 0 ? QStringLiteral("s") : rest.left(colon);
            const QString value = colon < 0 ? rest : rest.mid(colon + 1);
            entries += QStringLiteral("<key>%1</key>%2").arg(xmlText(line.left(equals)), plistValue(kind, value));
        }
        if (entries.isEmpty())
            continue;
        ++number;
        tracks += QStringLiteral("<key>%1</key><dict><key>Track ID</key><integer>%1</integer>%2</dict>\n")
                      .arg(number)
                      .arg(entries);
    }
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\"><dict><key>Major Version</key><integer>1</integer>"
                          "<key>Library Persistent ID</key><string>0123456789ABCDEF</string>"
                          "<key>Tracks</key><dict>\n%1</dict></dict></plist>\n")
        .arg(tracks)
        .toUtf8();
}

bool isTrue(const QVariant& value)
{
    return value.isValid() && !value.isNull() && value.toBool();
}

// The persistent IDs of the tracks a file's reading gives that the mirror
// keeps.
QSet<QString> mirroredIDs(const MusicLibraryReader::Contents& contents)
{
    QSet<QString> ids;
    for (const QVariantMap& track : contents.tracks) {
        if (track.value(QStringLiteral("Kind")).toString() == QLatin1String("Playlist URL")
            || isTrue(track.value(QStringLiteral("Podcast"))))
            continue;
        const QString id = track.value(QStringLiteral("Persistent ID")).toString();
        if (!id.isEmpty())
            ids.insert(id);
    }
    return ids;
}

class Mirror {
public:
    Mirror(const QString& folder) : library_(folder), path_(folder + QStringLiteral("/iTunes Music Library.xml"))
    {
        parser_ = std::make_unique<QUiTunesTrackParser>(library_.document->services());
        parser_->setLibraryFilePath(path_);
        parser_->setBatchSize(3);
        QObject::connect(parser_.get(), &QUiTunesTrackParser::mirrorUpdated, parser_.get(),
                         [this](bool applied, const QString&) {
                             updated_ = true;
                             applied_ = applied;
                         });
    }

    // Writes the file, newer than the last, and mirrors it. False when
    // the mirror refused the file (and kept what it had).
    bool mirror(const QByteArray& bytes)
    {
        QFile file(path_);
        FUZZ_REQUIRE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        stamp_ = stamp_.isValid() ? stamp_.addSecs(2) : QDateTime::currentDateTimeUtc().addSecs(-1000);
        FUZZ_REQUIRE(file.setFileTime(stamp_, QFileDevice::FileModificationTime));
        file.close();
        updated_ = false;
        parser_->parseTracks();
        fuzzsupport::runEventsUntil([this] { return updated_ && !parser_->isBusy(); });
        return applied_;
    }

    // The mirror as the library holds it: one track per ID, each in a
    // collection of its own album key, none empty.
    QSet<QString> requireSoundMirror() const
    {
        QULibraryManagedObjectContext* context = library_.document->libraryManagedObjectContext();
        QSet<QString> ids;
        for (ManagedObject* track : context->executeFetchRequest(FetchRequest(QUiTunesTrackEntityName))) {
            const QString id = track->valueForKey(QUiTunesTrackPersistentIDKey).toString();
            FUZZ_REQUIRE(!id.isEmpty() && !ids.contains(id));
            ids.insert(id);
            FUZZ_REQUIRE(track->toOne(QUiTunesTrackCollectionRelationshipKey) != nullptr);
        }
        QSet<QString> keys;
        for (ManagedObject* object : context->executeFetchRequest(FetchRequest(QUiTunesAbstractCollectionEntityName))) {
            auto* collection = dynamic_cast<QUiTunesAbstractCollectionMedia*>(object);
            FUZZ_REQUIRE(collection != nullptr);
            FUZZ_REQUIRE(!collection->iTunesTracks().isEmpty());
            const QString key = collection->iTunesAbstractCollectionKey();
            FUZZ_REQUIRE(!keys.contains(key));
            keys.insert(key);
            FUZZ_REQUIRE(
                QUMedia::iTunesMediaTypes().contains(collection->valueForKey(QStringLiteral("type")).toString()));
            (void)collection->valueForKey(QStringLiteral("title"));
        }
        FUZZ_REQUIRE(!context->hasChanges());
        return ids;
    }

private:
    fuzzsupport::FuzzLibrary library_;
    QString path_;
    std::unique_ptr<QUiTunesTrackParser> parser_;
    QDateTime stamp_;
    bool updated_ = false;
    bool applied_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).remove(u'\r');
    const qsizetype cut = text.indexOf(QStringLiteral("\n==\n"));
    const QByteArray first = plistOfTracks(cut < 0 ? text : text.left(cut));
    const QByteArray second = cut < 0 ? QByteArray() : plistOfTracks(text.mid(cut + 4));

    Mirror mirror(fuzzsupport::scratchFolder());
    QSet<QString> expected;
    for (const QByteArray& file : {first, second}) {
        if (file.isEmpty())
            continue;
        const MusicLibraryReader::Contents contents = MusicLibraryReader::readBytes(file);
        const bool applied = mirror.mirror(file);
        FUZZ_REQUIRE(applied == contents.complete);
        if (applied)
            expected = mirroredIDs(contents);
        FUZZ_REQUIRE(mirror.requireSoundMirror() == expected);
        // The same file again: nothing to change.
        if (applied) {
            FUZZ_REQUIRE(mirror.mirror(file));
            FUZZ_REQUIRE(mirror.requireSoundMirror() == expected);
        }
    }
    return 0;
}
