/*
 * Joins name and reason as "name: reason" for what(), and keeps both separately.
 */
#include "NamedException.h"

NamedException::NamedException(const QString& name, const QString& reason)
    : std::logic_error((name + QStringLiteral(": ") + reason).toStdString()), name_(name), reason_(reason)
{
}
