#include "QUMediaFlatFileImporter.h"

#include "PropertyList.h"
#include "QUMedia.h"

#include <QFile>
#include <QList>
#include <QPair>
#include <QStringList>

namespace {

// Per native type, in the native order: the words that identify it.
const QList<QPair<QString, QStringList>>& recognisedWords()
{
    static const QList<QPair<QString, QStringList>> words = [] {
        QVariantMap formats;
        QFile file(QStringLiteral(":/formats/localizedRecognizedStringsToStandardizedPhysicalFormats.plist"));
        if (file.open(QIODevice::ReadOnly)) {
            if (const std::optional<QVariant> read = PropertyList::read(file.readAll()))
                formats = read->toMap();
        }
        QList<QPair<QString, QStringList>> result;
        for (const QString& type : QUMedia::quindleLibraryNativeMediaTypes()) {
            QStringList list;
            for (const QVariant& entry : formats.value(type).toList()) {
                const QString word = entry.toMap().value(QStringLiteral("formatSingularString")).toString();
                if (!word.isEmpty())
                    list.append(word);
            }
            list << type << QUMedia::humanReadableNameForMediumType(type)
                 << QUMedia::humanReadablePluralNameForMediumType(type);
            list.removeAll(QString());
            result.append({type, list});
        }
        return result;
    }();
    return words;
}

}  // namespace

namespace QUMediaFlatFileImporter {

QString mediaTypeSuggestedByString(const QString& string)
{
    if (string.isEmpty())
        return {};
    QList<int> votes;
    for (const auto& [type, words] : recognisedWords()) {
        int count = 0;
        for (const QString& word : words) {
            if (string.compare(word, Qt::CaseInsensitive) == 0)
                return type;
            if (string.contains(word, Qt::CaseInsensitive))
                ++count;
        }
        votes.append(count);
    }
    // The most votes, the earlier type on a tie. (A pairing-off pass would
    // let the last of three tied types win over two that each had more
    // votes than it in total; counting is what the votes mean.)
    int best = -1;
    for (int i = 0; i < votes.size(); ++i) {
        if (votes[i] > 0 && (best < 0 || votes[i] > votes[best]))
            best = i;
    }
    return best < 0 ? QString() : recognisedWords().at(best).first;
}

}  // namespace QUMediaFlatFileImporter
