/*
 * Gives the shared template helpers this class as their type, so listing yields QUiWebTemplate
 * objects.
 */
#include "QUiWebTemplate.h"

const QUAbstractTemplate::Kind& QUiWebTemplate::kind()
{
    return kindOfClass<QUiWebTemplate>("QUiWebTemplate");
}

QList<std::shared_ptr<const QUiWebTemplate>> QUiWebTemplate::templates()
{
    return templatesOfKindAs<QUiWebTemplate>(kind());
}

