#pragma once

#include "Error.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// One content line of a vCard: "group.NAME;PARAM=a,b:value".
// The value is kept as it stands in the card once unfolded and decoded
// from quoted-printable and foreign charsets: escapes (\n, \, \;) are still
// in it, so structured values split correctly. Names are upper-cased,
// parameter names too; parameter values keep their case.
struct VCardProperty {
    QString group;
    QString name;
    QList<QPair<QString, QString>> parameters;
    QString rawValue;

    QStringList parameterValues(const QString& parameterName) const;
    // All TYPE values, lower-cased, including the bare ones of vCard 2.1
    // ("TEL;HOME;VOICE:") and comma-separated lists.
    QStringList types() const;
    bool hasType(const QString& type) const;

    // The value as text, escapes resolved.
    QString text() const;
    // The components of a structured value (N, ADR, ORG), each unescaped.
    QStringList components() const;

    static QString escaped(const QString& text);
    static QString unescaped(const QString& raw);
};

// A vCard as an ordered list of content lines (BEGIN/END left out).
class VCard {
public:
    QString version() const;  // "2.1", "3.0" or "4.0"; "3.0" when missing
    QList<VCardProperty>& properties() { return properties_; }
    const QList<VCardProperty>& properties() const { return properties_; }

    const VCardProperty* property(const QString& name) const;
    QList<const VCardProperty*> propertiesNamed(const QString& name) const;
    // The property of the same group named `name` (X-ABLabel beside an
    // EMAIL of group "item1"), or null.
    const VCardProperty* groupCompanion(const VCardProperty& property, const QString& name) const;

    // Every card of `data` (a file may hold several). Lines outside a
    // card and lines that cannot be parsed are skipped. `error` is set
    // when the data holds no card at all or ends inside a card.
    static QList<VCard> parse(const QByteArray& data, Error* error = nullptr);

    // The card as text: CRLF line ends, lines folded at 75 octets without
    // splitting a UTF-8 sequence.
    QByteArray serialized() const;
    static QByteArray serialized(const QList<VCard>& cards);

private:
    QList<VCardProperty> properties_;
};
