#pragma once

#include "QUAbstractTemplate.h"

// A template of pages for the web-site editor.
class QUiWebTemplate : public QUAbstractTemplate {
public:
    static inline const QString QUiWebTemplatesDirectory = QStringLiteral("iWeb Templates");
    static inline const QString QUiWebTemplateExtension = QStringLiteral("libraryiwebtemplate");

    using QUAbstractTemplate::QUAbstractTemplate;

    static QString templateDirectory() { return QUiWebTemplatesDirectory; }
    static QString templateExtension() { return QUiWebTemplateExtension; }
    static const Kind& kind();
    // Every template of this kind (see QUAbstractTemplate::templatesOfKind).
    static QList<std::shared_ptr<const QUiWebTemplate>> templates();
};
