#pragma once

#include "QUAbstractTemplate.h"

// A print style: printing fills its page with items and lays it out once
// per printed page.
class QUPrintTemplate : public QUAbstractTemplate {
public:
    static inline const QString QUPrintTemplatesDirectory = QStringLiteral("Print Templates");
    static inline const QString QUPrintTemplateExtension = QStringLiteral("libraryprinttemplate");

    using QUAbstractTemplate::QUAbstractTemplate;

    static QString templateDirectory() { return QUPrintTemplatesDirectory; }
    static QString templateExtension() { return QUPrintTemplateExtension; }
    static const Kind& kind();
    // Every template of this kind (see QUAbstractTemplate::templatesOfKind).
    static QList<std::shared_ptr<const QUPrintTemplate>> templates();

    // The page printing lays out, in the bundle's resource folder.
    static inline const QString QUPrintTemplateIndexFileName = QStringLiteral("index.libraryprint.html");
    QString templateHTMLPath() const;
};
