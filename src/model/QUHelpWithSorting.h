#pragma once

#include <QColor>
#include <QLocale>
#include <QString>

#include <functional>
#include <optional>

// Text operations behind the library's sort keys: numeric comparison, a
// leading article moved behind the title ("The Wall" files as "Wall, The"),
// call numbers padded so that plain comparison orders them, and the
// brightness-and-hue number of a colour.
//
// The article table and the map of language names are built once per
// process and shared by every thread.
namespace QUHelpWithSorting {

// Strings compared with digit runs by value ("Part 2" before "Part 10").
int compareNumeric(const QString& a, const QString& b);

// The receiver with its leading article moved to the end after ", " when
// the article belongs to the language named first in `languages` (a
// linefeed list of display names such as "German" or "allemand"), else to
// the language of the catalogue store `countryCode`. The receiver itself
// when it has no such article.
QString stringByRemovingCommonPrefixedArticlesForLanguages(const QString& receiver, const QString& languages,
                                                           const QString& countryCode);

// The articles of a two-letter language code (empty for a language without
// articles in our table).
QStringList articlesForLanguage(const QString& languageCode);
// The language code that a lower-cased language display name stands for,
// or an empty string.
QString languageCodeForLanguageName(const QString& lowerCasedName);

// The name `displayLocale` (an ICU locale name such as "de_DE") gives to
// the language `languageCode`, from ICU's locale data; empty when ICU
// cannot say. For a code it does not know ICU answers the code itself.
QString displayLanguage(const QString& languageCode, const QString& displayLocale);

// The locale whose language names join those of the store countries and of
// each article language. The default locale (QLocale()) unless set; setting
// it rebuilds the map of language names.
void setLocale(const QLocale& locale);
QLocale locale();

// A Library of Congress call number with its class letters, class number,
// decimal part and cutters in fixed-width columns; the call number as given
// when it does not read as one.
QString libraryOfCongressCallNumberForSorting(const QString& callNumber);

// The sort text of the first colour of a linefeed list of colour names:
// darker colours first, and at equal brightness the larger hue first.
// `resolve` finds a colour by its name. A name it does not know sorts
// after every colour. Nil for an empty list.
using ColorResolver = std::function<std::optional<QColor>(const QString& name)>;
QString colorNumberStringForSorting(const QString& colors, const ColorResolver& resolve);
// The number behind that text: 0..65535 for a colour, UnknownColorNumber
// for a name that resolves to nothing.
int colorNumberForSorting(const QColor& color);
constexpr int UnknownColorNumber = 65536;

}  // namespace QUHelpWithSorting
