#include "QUPublishingTemplate.h"

const QUAbstractTemplate::Kind& QUPublishingTemplate::kind()
{
    static const Kind made{QStringLiteral("QUPublishingTemplate"), templateDirectory(), templateExtension(),
                           [](const QString& path) { return std::make_shared<const QUPublishingTemplate>(path); }};
    return made;
}

QList<std::shared_ptr<const QUPublishingTemplate>> QUPublishingTemplate::templates()
{
    return templatesOfKindAs<QUPublishingTemplate>(kind());
}

QString QUPublishingTemplate::siteTemplatePath() const
{
    return contentsPath() + QLatin1Char('/') + SiteFolderName;
}
