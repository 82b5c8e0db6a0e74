#include "QUPrintTemplate.h"

const QUAbstractTemplate::Kind& QUPrintTemplate::kind()
{
    static const Kind made{QStringLiteral("QUPrintTemplate"), templateDirectory(), templateExtension(),
                           [](const QString& path) { return std::make_shared<const QUPrintTemplate>(path); }};
    return made;
}

QList<std::shared_ptr<const QUPrintTemplate>> QUPrintTemplate::templates()
{
    return templatesOfKindAs<QUPrintTemplate>(kind());
}

QString QUPrintTemplate::templateHTMLPath() const
{
    return resourcePath() + QLatin1Char('/') + QUPrintTemplateIndexFileName;
}
