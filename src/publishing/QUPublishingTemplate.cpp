/*
 * Lists site templates by passing their kind to the base class, and builds the site's path on
 * contentsPath() without checking that it exists.
 */
#include "QUPublishingTemplate.h"

const QUAbstractTemplate::Kind& QUPublishingTemplate::kind()
{
    return kindOfClass<QUPublishingTemplate>("QUPublishingTemplate");
}

QList<std::shared_ptr<const QUPublishingTemplate>> QUPublishingTemplate::templates()
{
    return templatesOfKindAs<QUPublishingTemplate>(kind());
}

QString QUPublishingTemplate::siteTemplatePath() const
{
    return contentsPath() + QLatin1Char('/') + SiteFolderName;
}
