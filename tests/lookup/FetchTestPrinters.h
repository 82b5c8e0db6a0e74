#pragma once

#include <QString>
#include <QStringList>

#include <ostream>

// Readable QStrings in failure messages; a null string shows as <null>.
inline void PrintTo(const QString& string, std::ostream* stream)
{
    *stream << (string.isNull() ? std::string("<null>") : '"' + string.toStdString() + '"');
}

inline void PrintTo(const QStringList& list, std::ostream* stream)
{
    *stream << '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i)
            *stream << ", ";
        PrintTo(list.at(i), stream);
    }
    *stream << ']';
}
