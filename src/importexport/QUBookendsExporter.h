#pragma once

#include "QUExporter.h"

#include <QHash>
#include <QSet>

#include <memory>
#include <utility>

class QTextDocument;

inline const QString QUBookendsExporterAccentEscapingPreferenceName =
    QStringLiteral("QUBookendsExporterAccentEscaping");
inline const QString QUBookendsExporterNewlineToken = QStringLiteral("\n");
inline const QString QUBookendsExporterEmptyStringToken = QString();
inline const QString QUBookendsExporterCloseBracketToken = QStringLiteral("}");

// The BibTeX exporter: one entry per item with a unique citation key, the
// item's bibliographic attributes as fields, TeX's special characters
// escaped so that bibtex and other readers take every value as it is.
class QUBookendsExporter : public QUExporter {
    Q_OBJECT
public:
    explicit QUBookendsExporter(LibraryServices* libraryDocument, QObject* parent = nullptr);
    ~QUBookendsExporter() override;

    QString defaultFileExtension() const override { return QStringLiteral("bib"); }
    QString receivingApplicationMimeType() const override { return QStringLiteral("text/x-bibtex"); }

    // Item attribute and BibTeX field, in the order entries list them.
    static const QList<std::pair<QString, QString>>& fieldTable();
    // The TeX escapes of accented letters (the resource table).
    static const QHash<QString, QString>& accentTable();

    // The value with TeX's special characters made literal; with
    // `asciiEscapes` accented letters become their TeX escapes too.
    static QString stringByEscapingString(const QString& text, bool asciiEscapes);
    // Styled text as TeX: bold, italic and underlined runs as \textbf,
    // \emph and \underbar, each run escaped before its markers go in.
    static QString bibtexFromAttributedString(const QTextDocument& text, bool asciiEscapes);
    // The key an item gets: the first author's surname (transliterated to
    // ASCII letters and digits, "anonymous" without one) and the two-digit
    // year ("xx" without a date); a key already given gets 1, 2, 3...
    QString referenceNameForCreators(const QString& creators, const QDateTime& publishDate);
    // An ISBN-10 with a valid check digit (an ASIN that is a book's ISBN).
    static bool isISBN10(const QString& text);

    void prepareExport() override;

protected:
    QByteArray beginFile() override;
    QByteArray itemText(const ManagedObject& medium) override;

private:
    QString transliterated(const QString& text);

    bool useASCIIEncoding_ = false;
    QSet<QString> referenceNames_;
    // The next number to try for each base key.
    QHash<QString, int> nextNumber_;
    // Made on the worker's first use; never shared between threads.
    struct Transliteration;
    std::unique_ptr<Transliteration> transliteration_;
};
