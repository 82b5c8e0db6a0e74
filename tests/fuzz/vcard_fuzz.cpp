// vCard files from outside (other address books, shared contacts): every
// card read must write out and read back as the same card, the same values
// in the same lines.

#include "FuzzSupport.h"
#include "VCard.h"

#include <cstddef>
#include <cstdint>

namespace {

// The card's lines but VERSION, which writing adds where it was missing.
QList<VCardProperty> contentLines(const VCard& card)
{
    QList<VCardProperty> lines;
    for (const VCardProperty& property : card.properties()) {
        if (property.name != QLatin1String("VERSION"))
            lines.append(property);
    }
    return lines;
}

// A line break in a value is written as "\n" whatever it was read as.
QString sameBreaks(QString text)
{
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

QStringList sameBreaks(QStringList texts)
{
    for (QString& text : texts)
        text = sameBreaks(text);
    return texts;
}

bool sameCard(const VCard& a, const VCard& b)
{
    const QList<VCardProperty> x = contentLines(a);
    const QList<VCardProperty> y = contentLines(b);
    if (a.version() != b.version() || x.size() != y.size())
        return false;
    for (qsizetype i = 0; i < x.size(); ++i) {
        if (x[i].group != y[i].group || x[i].name != y[i].name || x[i].parameters != y[i].parameters
            || sameBreaks(x[i].text()) != sameBreaks(y[i].text())
            || sameBreaks(x[i].components()) != sameBreaks(y[i].components()))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Error error;
    const QList<VCard> cards = VCard::parse(bytes, &error);
    for (const VCard& card : cards) {
        card.version();
        for (const VCardProperty& property : card.properties()) {
            property.text();
            property.components();
            property.types();
        }
    }
    if (cards.isEmpty())
        return 0;
    const QList<VCard> again = VCard::parse(VCard::serialized(cards), &error);
    FUZZ_REQUIRE(again.size() == cards.size());
    for (qsizetype i = 0; i < cards.size(); ++i)
        FUZZ_REQUIRE(sameCard(again.at(i), cards.at(i)));
    return 0;
}
