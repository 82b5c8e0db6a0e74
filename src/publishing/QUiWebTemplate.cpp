#include "QUiWebTemplate.h"

const QUAbstractTemplate::Kind& QUiWebTemplate::kind()
{
    static const Kind made{QStringLiteral("QUiWebTemplate"), templateDirectory(), templateExtension(),
                           [](const QString& path) { return std::make_shared<const QUiWebTemplate>(path); }};
    return made;
}

QList<std::shared_ptr<const QUiWebTemplate>> QUiWebTemplate::templates()
{
    return templatesOfKindAs<QUiWebTemplate>(kind());
}

