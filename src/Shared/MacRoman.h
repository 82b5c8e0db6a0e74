#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The Mac OS Roman 8-bit character set, which four-character type and
// creator codes are written in. Qt's converters do not carry it.
namespace MacRoman {

// Every byte decodes to exactly one character.
QString decode(QByteArrayView bytes);

// Empty when a character has no Mac OS Roman byte.
std::optional<QByteArray> encode(const QString& text);

}  // namespace MacRoman
