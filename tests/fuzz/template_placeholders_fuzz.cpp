// The placeholder language on any template text. The first byte chooses
// the pass (page or item, and the web pages' item pass with its catalogue
// links), CDATA wrappers, an image folder and its depth; the rest is the
// text. Whatever the text, a page pass with no values and no computed
// names gives the text back unchanged, and a text without a "$" passes
// through the item pass unchanged.

#include "FuzzSupport.h"
#include "KeyValueCoding.h"
#include "QUHTMLTemplateExtensions.h"
#include "QUTemplateExtensions.h"
#include "QUTemplateImageFolder.h"

#include <QDateTime>
#include <QSet>

#include <cstddef>
#include <cstdint>

namespace {

class Item : public KeyValueCoding {
public:
    QVariant valueForKey(const QString& key) const override
    {
        static const QVariantMap values = {
            {QStringLiteral("uuidString"), QStringLiteral("../fuzz/item")},
            {QStringLiteral("title"), QStringLiteral("A -- <b>\"$shelfName\"</b> ]]> & \n\x01 end")},
            {QStringLiteral("creatorsCompositeString"), QStringLiteral("Ann\nBob $title")},
            {QStringLiteral("rating"), 3.5},
            {QStringLiteral("netRating"), 1e300},
            {QStringLiteral("ratingOrNetRating"), -2.0},
            {QStringLiteral("asin"), QStringLiteral("B00$title")},
            {QStringLiteral("publishDate"), QDateTime(QDate(2008, 6, 1), QTime(12, 0), Qt::UTC)},
        };
        return values.value(key);
    }
};

class Folder : public QUTemplateImageFolder {
public:
    QString folderName() const override { return QStringLiteral("images"); }
    bool hasFile(const QString& fileName) const override { return names.contains(fileName); }
    void addFile(const QString& fileName, std::function<QByteArray()>) override { names.insert(fileName); }
    QSet<QString> names;
};

bool namesComputedPageValue(const QString& text)
{
    return text.contains(QLatin1String("addressbookimage"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("librarysearchstring"), Qt::CaseInsensitive);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    fuzzsupport::Input input(data, size);
    const std::uint8_t choice = input.takeByte();
    const QString text = input.restAsUtf8();
    const bool cdata = choice & 0x04;
    const int depth = (choice >> 4) & 0x03;
    Folder folder;
    QUTemplateImageFolder* images = (choice & 0x08) ? &folder : nullptr;
    const Item item;
    switch (choice & 0x03) {
    case 0: {
        // Computed page names would write pictures; they have their tests.
        if (namesComputedPageValue(text))
            return 0;
        const QString filled = QUTemplateExtensions::stringByFillingInWithPageReplacementDictionary(text, {}, images, depth);
        FUZZ_REQUIRE(filled == text);
        break;
    }
    case 1: {
        if (namesComputedPageValue(text))
            return 0;
        QUTemplatePageValues values;
        values.shelfName = text.left(40);
        values.fullName = text.right(40);
        QUTemplateExtensions::stringByFillingInWithPageReplacementDictionary(
            text, QUTemplateExtensions::pageReplacementDictionary(values), images, depth);
        break;
    }
    case 2: {
        // Covers without a folder go to this run's folder: only with one.
        if (!images && text.contains(QLatin1String("coverimage"), Qt::CaseInsensitive))
            return 0;
        const QString filled =
            QUTemplateExtensions::stringByFillingInPropertyVariablesFromMedium(text, item, images, depth, cdata);
        if (!text.contains(QLatin1Char('$')))
            FUZZ_REQUIRE(filled == text);
        break;
    }
    default:
        if (!images)
            return 0;
        QUHTMLTemplateExtensions::stringByFillingInHTMLTemplateForMedium(text, item, images, depth);
        break;
    }
    return 0;
}
