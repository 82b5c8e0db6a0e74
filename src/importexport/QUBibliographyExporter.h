#pragma once

#include "QUExporter.h"

#include <QMap>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QTextDocument;
class RtfWriter;

inline const QString QUBibliographyExporterStylePreferenceName = QStringLiteral("QUBibliographyExporterStyle");
inline const QString QUBibliographyExporterTemplateTokenPrefix = QStringLiteral("$");
inline const QString QUBibliographyExporterStyleReferenceKey = QStringLiteral("styleReference");
inline const QString QUBibliographyExporterAuthorKey = QStringLiteral("Author");
inline const QString QUBibliographyExporterPagesKey = QStringLiteral("pages");

// The bibliography exporter: an RTF document with one reference per item
// in a citation style from BibliographyStyles.plist (MLA, APA, Chicago),
// written reference by reference.
class QUBibliographyExporter : public QUExporter {
    Q_OBJECT
public:
    explicit QUBibliographyExporter(LibraryServices* libraryDocument, QObject* parent = nullptr);
    ~QUBibliographyExporter() override;

    QString defaultFileExtension() const override { return QStringLiteral("rtf"); }

    // The styles file, read once; empty when missing or unreadable.
    static const QVariantMap& bibliographyStylesDictionary();
    QStringList styles() const;
    QVariantMap styleDictionary() const;
    // The chosen style's sample reference as styled text.
    std::unique_ptr<QTextDocument> styleReference() const;

    // One reference of an item in the style, from the item's values.
    struct Values {
        QString creators;
        QString title;
        QString publishers;
        QDateTime publishDate;
        QVariant pages;
    };
    static std::unique_ptr<QTextDocument> bibliographyForValues(const QTextDocument& format, const QVariantMap& style,
                                                                const Values& values);
    // The author list of `creators` by the style's "Author" rules.
    static QString formattedAuthors(const QString& creators, const QVariantMap& authorRules);

    void prepareExport() override;

signals:
    void styleReferenceChanged();

protected:
    QByteArray beginFile() override;
    QByteArray itemText(const ManagedObject& medium) override;
    QByteArray endFile() override;

private:
    QString styleName_;
    QVariantMap style_;
    std::unique_ptr<QTextDocument> format_;
    std::unique_ptr<RtfWriter> rtf_;
};
