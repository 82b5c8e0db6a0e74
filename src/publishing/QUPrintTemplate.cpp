/*
 * Supplies what is particular to print templates and leaves listing and bundle paths to the base
 * class, through kind() and resourcePath().
 */
#include "QUPrintTemplate.h"

const QUAbstractTemplate::Kind& QUPrintTemplate::kind()
{
    return kindOfClass<QUPrintTemplate>("QUPrintTemplate");
}

QList<std::shared_ptr<const QUPrintTemplate>> QUPrintTemplate::templates()
{
    return templatesOfKindAs<QUPrintTemplate>(kind());
}

QString QUPrintTemplate::templateHTMLPath() const
{
    return resourcePath() + QLatin1Char('/') + QUPrintTemplateIndexFileName;
}
