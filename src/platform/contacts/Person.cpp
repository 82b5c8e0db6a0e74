/*
 * Converts between a parsed vCard and the fields of a Person. Reading keeps a copy of the whole
 * card beside the fields, together with the names as they were read. Writing starts from that
 * copy: CardBuilder first takes out the properties that the fields replace, then appends fresh
 * ones, so a property it does not take out stays in the card. The small helpers above the builder
 * interpret labels, preference marks and pictures for reading, and the builder writes them in
 * forms the same helpers can read back.
 */
#include "Person.h"

#include <QSet>

#include <QTimeZone>
#include <algorithm>

namespace {

// The labels addLabeled() writes as a TYPE parameter; any other label goes into an X-ABLABEL
// property. Entries must be lower case, because the label is lowered before the lookup.
const QSet<QString>& standardLabels()
{
    static const QSet<QString> labels{QStringLiteral("home"), QStringLiteral("work"), QStringLiteral("other"),
                                      QStringLiteral("cell"), QStringLiteral("main")};
    return labels;
}

// Types that say how a value is used rather than what it is called.
const QSet<QString>& technicalTypes()
{
    // Entries must be lower case, because types() returns lower-case words and labelOf() looks
    // them up directly.
    static const QSet<QString> types{QStringLiteral("internet"), QStringLiteral("pref"), QStringLiteral("x400"),
                                     QStringLiteral("voice"),    QStringLiteral("msg"),  QStringLiteral("postal"),
                                     QStringLiteral("parcel"),   QStringLiteral("dom"),  QStringLiteral("intl"),
                                     QStringLiteral("text")};
    return types;
}

// "_$!<HomePage>!$_" is how some programs store their built-in labels.
QString cleanedLabel(const QString& label)
{
    // Both markers are four characters long, hence 4 and 8: "_$!<HomePage>!$_" has 16 characters,
    // and the 8 from position 4 are "HomePage".
    if (label.startsWith(QLatin1String("_$!<")) && label.endsWith(QLatin1String(">!$_")))
        return label.mid(4, label.size() - 8);
    return label;
}

// A custom label in the property's group wins over its types. Otherwise the first type that is not
// a technical one serves: TYPE=INTERNET,HOME gives "home". With neither, the label is empty.
QString labelOf(const VCard& card, const VCardProperty& property)
{
    if (const VCardProperty* custom = card.groupCompanion(property, QStringLiteral("X-ABLABEL")))
        return cleanedLabel(custom->text());
    for (const QString& type : property.types()) {
        if (!technicalTypes().contains(type))
            return type;
    }
    return {};
}

// Accepts both ways of marking a preference: the type "pref", and the parameter PREF=1. Other
// ranks do not count, so PREF=2 is not preferred.
bool isPreferred(const VCardProperty& property)
{
    if (property.hasType(QStringLiteral("pref")))
        return true;
    const QStringList pref = property.parameterValues(QStringLiteral("PREF"));
    return !pref.isEmpty() && pref.first().trimmed() == QLatin1String("1");
}

// Collects the non-empty values of every property called `name`, in card order. A `strippedPrefix`
// works as a filter as well: with "aim:", the value "aim:joe" becomes "joe" while "xmpp:joe" is
// skipped.
QList<LabeledString> labeledValues(const VCard& card, const QString& name, const QString& strippedPrefix = {})
{
    QList<LabeledString> values;
    for (const VCardProperty* property : card.propertiesNamed(name)) {
        QString value = property->text().trimmed();
        if (!strippedPrefix.isEmpty()) {
            if (!value.startsWith(strippedPrefix, Qt::CaseInsensitive))
                continue;
            value = value.mid(strippedPrefix.size());
        }
        // Tested after the prefix is gone, so a bare "aim:" is dropped too.
        if (value.isEmpty())
            continue;
        values.append({labelOf(card, *property), value, isPreferred(*property)});
    }
    return values;
}

// Returns the decoded picture when the card carries it inline, either as a base64 data URI or as
// plain base64 announced by ENCODING. Anything else gives an empty array, which Person treats as
// having no picture.
QByteArray imageFromPhoto(const VCardProperty& photo)
{
    const QString value = photo.rawValue.trimmed();
    if (value.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        // In "data:image/png;base64,AAAA" the first comma ends the header, so ";base64" is looked
        // for only in front of it. Data URIs in another encoding are not decoded.
        const qsizetype comma = value.indexOf(u',');
        if (comma < 0 || !value.left(comma).contains(QLatin1String(";base64"), Qt::CaseInsensitive))
            return {};
        return QByteArray::fromBase64(value.mid(comma + 1).toLatin1());
    }
    for (const QString& encoding : photo.parameterValues(QStringLiteral("ENCODING"))) {
        const QString upper = encoding.toUpper();
        if (upper == QLatin1String("B") || upper == QLatin1String("BASE64"))
            return QByteArray::fromBase64(value.toLatin1());
    }
    return {};  // a link to a picture elsewhere: not fetched
}

// Goes by the first bytes of the data, since Person stores no type beside the picture. Whatever is
// neither PNG nor GIF is reported as JPEG.
QString imageType(const QByteArray& data)
{
    if (data.startsWith("\x89PNG"))
        return QStringLiteral("PNG");
    if (data.startsWith("GIF8"))
        return QStringLiteral("GIF");
    return QStringLiteral("JPEG");
}

// Edits a copy of a card for toVCard(). Call remove() before the add methods: it selects by
// property name and group, so calling it later would take out the newly added properties as well.
class CardBuilder {
public:
    CardBuilder(VCard card, bool version4) : card_(std::move(card)), version4_(version4)
    {
        // Finds the first group number above those in use, so a new group cannot capture the label
        // of an existing one. A card with "item3.URL" continues at item4. Groups such as "itemX",
        // whose rest is not a number, are passed over.
        for (const VCardProperty& p : card_.properties()) {
            if (p.group.startsWith(QLatin1String("item"), Qt::CaseInsensitive)) {
                bool ok = false;
                const int n = p.group.mid(4).toInt(&ok);
                if (ok)
                    nextGroup_ = std::max(nextGroup_, n + 1);
            }
        }
    }

    // Removes every property named in `names` (and the labels grouped
    // with them) for which `select` answers true.
    template <typename Select>
    void remove(const QSet<QString>& names, Select select)
    {
        // The groups are gathered in a first pass because a label may stand before the property it
        // belongs to. Properties without a group must not add an entry: an empty name in this set
        // would match every ungrouped property of the card.
        QSet<QString> groups;
        for (const VCardProperty& p : card_.properties()) {
            if (names.contains(p.name) && select(p) && !p.group.isEmpty())
                groups.insert(p.group.toLower());
        }
        card_.properties().removeIf([&](const VCardProperty& p) {
            return (names.contains(p.name) && select(p)) || groups.contains(p.group.toLower());
        });
    }
    void remove(const QSet<QString>& names)
    {
        remove(names, [](const VCardProperty&) { return true; });
    }

    // Takes `rawValue` exactly as it will stand in the card, so callers escape text themselves.
    void add(const QString& name, const QString& rawValue, QList<QPair<QString, QString>> parameters = {},
             const QString& group = {})
    {
        card_.properties().append({group, name, std::move(parameters), rawValue});
    }

    // Adds a value with its label: a standard label as a TYPE, any other
    // in an X-ABLabel of the value's group. Returns the group used.
    QString addLabeled(const QString& name, const QString& rawValue, const QString& label, bool primary,
                       QList<QPair<QString, QString>> parameters = {}, bool needsGroup = false)
    {
        // The label "Home" becomes TYPE=home and needs no group. "Lake house" gets a group such as
        // item1, shared by the value and its X-ABLABEL. `needsGroup` asks for a group even where
        // the label does not call for one.
        QString group;
        QStringList types;
        const QString lower = label.toLower();
        const bool standard = !label.isEmpty() && standardLabels().contains(lower);
        if (standard)
            types.append(lower);
        if ((!label.isEmpty() && !standard) || needsGroup)
            group = QStringLiteral("item%1").arg(nextGroup_++);
        // Version 4 marks the preferred value with a parameter of its own, version 3 with one more
        // type. isPreferred() understands both.
        if (primary) {
            if (version4_)
                parameters.append({QStringLiteral("PREF"), QStringLiteral("1")});
            else
                types.append(QStringLiteral("pref"));
        }
        // A preferred home address in a 3.0 card comes out as EMAIL;TYPE=home,pref;TYPE=INTERNET.
        // The repeated TYPE is harmless when read, because types() merges all of them.
        if (!types.isEmpty())
            parameters.prepend({QStringLiteral("TYPE"), types.join(u',')});
        add(name, rawValue, parameters, group);
        if (!label.isEmpty() && !standard)
            add(QStringLiteral("X-ABLABEL"), VCardProperty::escaped(label), {}, group);
        return group;
    }

    VCard card() const { return card_; }

private:
    VCard card_;
    bool version4_;
    int nextGroup_ = 1;
};

}  // namespace

// Properties the card lacks leave their fields at the defaults. The whole card is stored first,
// because toVCard() builds its result from it.
Person Person::fromVCard(const VCard& card)
{
    Person person;
    person.card_ = card;
    if (const VCardProperty* uid = card.property(QStringLiteral("UID")))
        person.uniqueId = uid->text().trimmed();
    // The last name comes first in N: "Doe;Jane;;;" gives the last name "Doe" and the first name
    // "Jane". value() returns an empty string past the end, so a shorter N does no harm.
    if (const VCardProperty* n = card.property(QStringLiteral("N"))) {
        const QStringList parts = n->components();
        person.lastName = parts.value(0).trimmed();
        person.firstName = parts.value(1).trimmed();
    }
    // Only the first component is the organization; toVCard() takes the others from the stored
    // card.
    if (const VCardProperty* org = card.property(QStringLiteral("ORG")))
        person.organization = org->components().value(0).trimmed();
    if (const VCardProperty* nick = card.property(QStringLiteral("NICKNAME")))
        person.nickname = nick->text().trimmed();
    if (const VCardProperty* fn = card.property(QStringLiteral("FN")))
        person.formattedName_ = fn->text().trimmed();
    if (const VCardProperty* showAs = card.property(QStringLiteral("X-ABSHOWAS")))
        person.isCompany = showAs->text().trimmed().compare(QLatin1String("COMPANY"), Qt::CaseInsensitive) == 0;
    // Read after X-ABSHOWAS and therefore decisive when a card has both: a KIND of "individual"
    // sets isCompany back to false.
    if (const VCardProperty* kind = card.property(QStringLiteral("KIND"))) {
        const QString value = kind->text().trimmed().toLower();
        person.isCompany = value == QLatin1String("org") || value == QLatin1String("organization");
    }
    person.emails = labeledValues(card, QStringLiteral("EMAIL"));
    person.aimHandles = labeledValues(card, QStringLiteral("X-AIM"));
    // Some programs write a handle both ways; keep it once.
    for (const LabeledString& handle : labeledValues(card, QStringLiteral("IMPP"), QStringLiteral("aim:"))) {
        if (std::none_of(person.aimHandles.cbegin(), person.aimHandles.cend(),
                         [&](const LabeledString& known) { return known.value == handle.value; }))
            person.aimHandles.append(handle);
    }
    person.urls = labeledValues(card, QStringLiteral("URL"));
    for (const VCardProperty* adr : card.propertiesNamed(QStringLiteral("ADR"))) {
        const QStringList parts = adr->components();
        PostalAddress address;
        address.label = labelOf(card, *adr);
        // Street to country are components 2 to 6 of ADR. A card that gives fewer leaves the
        // remaining fields empty.
        address.street = parts.value(2);
        address.city = parts.value(3);
        address.state = parts.value(4);
        address.postalCode = parts.value(5);
        address.country = parts.value(6);
        if (const VCardProperty* code = card.groupCompanion(*adr, QStringLiteral("X-ABADR")))
            address.countryCode = code->text().trimmed().toLower();
        address.primary = isPreferred(*adr);
        person.addresses.append(address);
    }
    if (const VCardProperty* photo = card.property(QStringLiteral("PHOTO")))
        person.imageData = imageFromPhoto(*photo);
    if (const VCardProperty* rev = card.property(QStringLiteral("REV"))) {
        const QString text = rev->text().trimmed();
        for (const char* format : {"yyyyMMdd'T'HHmmss'Z'", "yyyy-MM-dd'T'HH:mm:ss'Z'", "yyyy-MM-dd'T'HH:mm:ssZ"}) {
            QDateTime date = QDateTime::fromString(text, QString::fromLatin1(format));
            if (date.isValid()) {
                // The quoted 'Z' in the formats is matched as a plain letter, so the parsed date
                // counts as local time. This keeps the clock reading and declares it UTC:
                // 12:00:00Z stays 12:00 instead of moving by the local offset.
                date.setTimeSpec(Qt::UTC);
                person.modificationDate = date;
                break;
            }
        }
        // Catches the other ISO 8601 forms, such as a time with an offset like +02:00.
        if (!person.modificationDate.isValid())
            person.modificationDate = QDateTime::fromString(text, Qt::ISODate);
    }
    // The names as read, against which toVCard() decides whether the card's own formatted name
    // still fits.
    person.readFirstName_ = person.firstName;
    person.readLastName_ = person.lastName;
    person.readOrganization_ = person.organization;
    return person;
}

// Rebuilds the card in a fixed order: take the old N and ORG parts, remove what the fields
// replace, then append the current values. The stored card itself does not change, so the method
// can be called repeatedly.
VCard Person::toVCard() const
{
    // Only a 4.0 card stays at its version. Any other, a 2.1 card for instance, is written as 3.0.
    const bool version4 = card_.version() == QLatin1String("4.0");
    CardBuilder builder(card_, version4);

    // Keep the parts of N and ORG that we do not model.
    QStringList n =
        card_.property(QStringLiteral("N")) ? card_.property(QStringLiteral("N"))->components() : QStringList();
    // N has five components. Padding makes the two assignments below valid even for a new person,
    // and the remaining three (middle names, prefixes, suffixes) carry over from the card.
    while (n.size() < 5)
        n.append(QString());
    n[0] = lastName;
    n[1] = firstName;
    QStringList org = card_.property(QStringLiteral("ORG")) ? card_.property(QStringLiteral("ORG"))->components()
                                                            : QStringList{QString()};
    // The first entry is there in either case: components() returns at least one part, and the
    // fallback list holds one empty string.
    org[0] = organization;

    builder.remove({QStringLiteral("VERSION"), QStringLiteral("UID"), QStringLiteral("N"), QStringLiteral("FN"),
                    QStringLiteral("ORG"), QStringLiteral("NICKNAME"), QStringLiteral("EMAIL"), QStringLiteral("X-AIM"),
                    QStringLiteral("URL"), QStringLiteral("ADR"), QStringLiteral("PHOTO"), QStringLiteral("X-ABSHOWAS"),
                    QStringLiteral("KIND"), QStringLiteral("REV")});
    // Only AIM handles are modelled, so IMPP entries for other services, such as "xmpp:", must
    // stay in the card.
    builder.remove({QStringLiteral("IMPP")}, [](const VCardProperty& p) {
        return p.text().trimmed().startsWith(QLatin1String("aim:"), Qt::CaseInsensitive);
    });

    builder.add(QStringLiteral("VERSION"), version4 ? QStringLiteral("4.0") : QStringLiteral("3.0"));
    if (!uniqueId.isEmpty())
        builder.add(QStringLiteral("UID"), VCardProperty::escaped(uniqueId));
    QStringList escapedN;
    for (const QString& part : n)
        escapedN.append(VCardProperty::escaped(part));
    builder.add(QStringLiteral("N"), escapedN.join(u';'));
    // A formatted name can hold more than the fields do. "Dr. Jane Doe" survives as long as first
    // name, last name and organization are as read; once the last name becomes "Roe", FN is
    // composed anew as "Jane Roe".
    const bool namesUnchanged = firstName == readFirstName_ && lastName == readLastName_
        && organization == readOrganization_ && !formattedName_.isEmpty();
    builder.add(QStringLiteral("FN"), VCardProperty::escaped(namesUnchanged ? formattedName_ : composedName()));
    // An ORG with further components is written even when the organization is empty, so that a
    // department is not lost: the value is then ";Sales".
    if (!organization.isEmpty() || org.size() > 1) {
        QStringList escapedOrg;
        for (const QString& part : org)
            escapedOrg.append(VCardProperty::escaped(part));
        builder.add(QStringLiteral("ORG"), escapedOrg.join(u';'));
    }
    if (!nickname.isEmpty())
        builder.add(QStringLiteral("NICKNAME"), VCardProperty::escaped(nickname));
    // Nothing is written for a person who is not a company, because fromVCard() starts from false.
    if (isCompany) {
        if (version4)
            builder.add(QStringLiteral("KIND"), QStringLiteral("org"));
        else
            builder.add(QStringLiteral("X-ABSHOWAS"), QStringLiteral("COMPANY"));
    }
    for (const LabeledString& email : emails) {
        builder.addLabeled(QStringLiteral("EMAIL"), VCardProperty::escaped(email.value), email.label, email.primary,
                           version4
                               ? QList<QPair<QString, QString>>{}
                               : QList<QPair<QString, QString>>{{QStringLiteral("TYPE"), QStringLiteral("INTERNET")}});
    }
    for (const LabeledString& handle : aimHandles) {
        // fromVCard() reads handles from both properties, so either form comes back into
        // aimHandles.
        if (version4)
            builder.addLabeled(QStringLiteral("IMPP"), QStringLiteral("aim:") + handle.value, handle.label,
                               handle.primary);
        else
            builder.addLabeled(QStringLiteral("X-AIM"), VCardProperty::escaped(handle.value), handle.label,
                               handle.primary);
    }
    for (const LabeledString& url : urls)
        builder.addLabeled(QStringLiteral("URL"), url.value, url.label, url.primary);
    for (const PostalAddress& address : addresses) {
        // The two empty components in front put the street at index 2, where fromVCard() looks for
        // it.
        const QStringList parts{QString(),     QString(),          address.street, address.city,
                                address.state, address.postalCode, address.country};
        QStringList escaped;
        for (const QString& part : parts)
            escaped.append(VCardProperty::escaped(part));
        // A country code forces a group even with a standard label, since groupCompanion() can
        // find X-ABADR only through a shared group.
        const QString group = builder.addLabeled(QStringLiteral("ADR"), escaped.join(u';'), address.label,
                                                 address.primary, {}, !address.countryCode.isEmpty());
        // The country code rides in the address's group.
        if (!address.countryCode.isEmpty())
            builder.add(QStringLiteral("X-ABADR"), VCardProperty::escaped(address.countryCode), {}, group);
    }
    if (!imageData.isEmpty()) {
        const QString type = imageType(imageData);
        // Version 4 embeds the picture as a data URI, version 3 as base64 with ENCODING=b. These
        // are the two forms imageFromPhoto() decodes.
        if (version4) {
            builder.add(QStringLiteral("PHOTO"),
                        QStringLiteral("data:image/%1;base64,").arg(type.toLower())
                            + QString::fromLatin1(imageData.toBase64()));
        } else {
            builder.add(QStringLiteral("PHOTO"), QString::fromLatin1(imageData.toBase64()),
                        {{QStringLiteral("ENCODING"), QStringLiteral("b")}, {QStringLiteral("TYPE"), type}});
        }
    }
    if (modificationDate.isValid()) {
        // Converted to UTC first, because the format ends in a literal Z. The result matches the
        // first format fromVCard() tries; fractions of a second are dropped.
        builder.add(QStringLiteral("REV"), modificationDate.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")));
    }
    return builder.card();
}

// If several values are marked as preferred, the first of them wins.
QString Person::primaryValue(const QList<LabeledString>& values)
{
    for (const LabeledString& value : values) {
        if (value.primary)
            return value.value;
    }
    return values.isEmpty() ? QString() : values.first().value;
}

// The pointer refers to an element of `addresses` and holds only until that list is changed or the
// person goes away.
const PostalAddress* Person::primaryAddress() const
{
    for (const PostalAddress& address : addresses) {
        if (address.primary)
            return &address;
    }
    return addresses.isEmpty() ? nullptr : &addresses.first();
}

// The first match in list order wins. An empty `label` finds the first URL that has no label.
QString Person::urlWithLabel(const QString& label) const
{
    for (const LabeledString& url : urls) {
        if (url.label.compare(label, Qt::CaseInsensitive) == 0)
            return url.value;
    }
    return {};
}

QString Person::composedName() const
{
    // Trimming removes the blank that join() leaves when one of the names is empty: "" and "Doe"
    // give " Doe", then "Doe".
    const QString name = QStringList{firstName, lastName}.join(u' ').trimmed();
    if (!name.isEmpty() && !isCompany)
        return name;
    // Reached by companies, and by people without a name. A company without an organization falls
    // back to its personal name below.
    if (!organization.isEmpty())
        return organization;
    if (!name.isEmpty())
        return name;
    if (!nickname.isEmpty())
        return nickname;
    // The last resort, which is itself empty when there are no e-mail addresses.
    return primaryEmailAddress();
}
