#pragma once

#include "Error.h"
#include "LookupXml.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

// One "Item" element of a catalogue reply as a catalogue item dictionary:
// holder attribute keys (QUAmazonItemDictionaryKeys) to property-list
// values. Strings for text, qint64 or double for numbers, lines joined by
// line feeds for lists, QDateTime for dates, and arrays of dictionaries for
// the review lists. Always holds "countryCode" and "type".
//
// Which XML feeds which key is a table of XPath 1.0 expressions evaluated
// against the Item element, each with the type of value it yields.
class QUAmazonItemDictionary {
public:
    enum class ValueKind {
        String,  // exactly one node (or one non-empty string result)
        Integer,  // exactly one node read as a number, rounded
        Real,  // exactly one node read as a number, times the entry's scale
        Date,  // exactly one node, "yyyy-MM-dd", "yyyy-MM" or "yyyy"
        Lines,  // every node selected, one trimmed line each, repeats dropped
        Records,  // every node selected, each read through the record fields
    };

    struct RecordField {
        const char* key;
        const char* xpath;
        ValueKind kind;  // String, Integer or Real
    };

    struct Entry {
        QString key;
        const char* xpath;
        ValueKind kind;
        double scale = 1.0;
        QList<RecordField> recordFields = {};
    };

    // The table, built once.
    static const QList<Entry>& table();

    // The dictionary of `item` (an element of the document `xpath` works
    // on), or nullopt when its medium type is not known.
    static std::optional<QVariantMap> dictionaryFromAmazonItemXMLElementInCountryCode(LookupXml::XPath& xpath,
                                                                                      LookupXml::Node* item,
                                                                                      const QString& countryCode);

    // The same for the XML text of a lone Item element. nullopt with
    // `error` set when the text is not well formed; nullopt without an
    // error when the item is dropped.
    static std::optional<QVariantMap> dictionaryFromItemXml(const QByteArray& xml, const QString& countryCode,
                                                            Error* error = nullptr);

    // Every table key whose expression yields a value, plus "countryCode".
    static QVariantMap rawDictionaryFromAmazonItem(LookupXml::XPath& xpath, LookupXml::Node* item,
                                                   const QString& countryCode);

    // Medium type from the product group (else the binding), feature lines
    // tidied, aspect ratio words of the subtitle added as features;
    // nullopt drops the item.
    static std::optional<QVariantMap> _processedDictionaryFromAmazonItem(const QVariantMap& raw);

    // The medium type of a catalogue product group or binding name, or an
    // empty string.
    static QString mediumTypeForProductGroup(const QString& productGroupOrBinding);

    // Feature lines longer than this are catalogue prose, not features.
    static constexpr int MaximumFeatureLength = 35;
};
