// What other programs drop or paste on the window: the list of item
// identifiers (a property list), file and link lists, and links whose item
// number is looked for. Whatever comes in, only identifiers of the store's
// items and ten-character item numbers come out.

#include "FuzzSupport.h"
#include "LibraryDrops.h"
#include "LibraryMediaPasteboard.h"

#include <QMimeData>
#include <QUrl>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString store = QStringLiteral("0D6C4E5B-3F1A-4C37-9A55-4C2B7F6E8D10");
    const QString prefix = QStringLiteral("x-quindle-store://") + store + QStringLiteral("/Medium/p");
    for (const QString& id : LibraryMediaPasteboard::objectIDStringsFromPropertyList(bytes, store))
        FUZZ_REQUIRE(id.startsWith(prefix) && !id.mid(prefix.size()).contains(u'/'));

    const QString text = QString::fromUtf8(bytes);
    for (const QUrl& url : {QUrl(text), QUrl(text, QUrl::StrictMode)}) {
        const QString asin = LibraryDrops::asinFromURL(url);
        FUZZ_REQUIRE(asin.isEmpty() || asin.size() == 10);
    }

    QMimeData mime;
    mime.setData(QStringLiteral("text/uri-list"), bytes);
    mime.setData(LibraryMediaPasteboard::MozUrlType, bytes);
    for (const QUrl& url : LibraryDrops::outsideItemUrls(&mime))
        FUZZ_REQUIRE(url.isLocalFile() || !LibraryDrops::asinFromURL(url).isEmpty());
    (void)LibraryDrops::canDropOnTable(&mime);
    return 0;
}
