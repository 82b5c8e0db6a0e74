#pragma once

#include "QUAbstractTemplate.h"

// A template of web sites: the folder, FTP and remote publishers build their
// pages from one.
class QUPublishingTemplate : public QUAbstractTemplate {
public:
    static inline const QString QUPublishingTemplatesDirectory = QStringLiteral("HTML Templates");
    static inline const QString QUPublishingTemplateExtension = QStringLiteral("libraryhtmltemplate");

    using QUAbstractTemplate::QUAbstractTemplate;

    static QString templateDirectory() { return QUPublishingTemplatesDirectory; }
    static QString templateExtension() { return QUPublishingTemplateExtension; }
    static const Kind& kind();
    // Every template of this kind (see QUAbstractTemplate::templatesOfKind).
    static QList<std::shared_ptr<const QUPublishingTemplate>> templates();

    // The site lies in "Contents/Template" of the bundle: page templates
    // (files whose names end in "library.html"), "images" folders and
    // everything else the site carries.
    static inline const QString SiteFolderName = QStringLiteral("Template");
    QString siteTemplatePath() const;
};
