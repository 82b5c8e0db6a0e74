/*
 * Checks how contact cards are read and written through two layers: VCard::parse turns bytes into
 * cards, and Person::fromVCard turns a card into contact fields. The reading tests use exported
 * fixture files and small literal cards. The writing tests mostly start from a Person, call
 * toVCard, then convert the result back and compare. A Person made from a card carries along that
 * card's version and the properties it has no field for, which the last two tests rely on.
 */
#include "VCard.h"
#include "Person.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Compared byte for byte with the pictures in two fixtures, and also given as input to the version
// 4.0 card at the end.
const QByteArray OnePixelPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC");

// Reads a fixture from the contacts data folder and keeps the card order, so callers can pick
// people by index. No error object is passed to parse, so a bad fixture shows up only as a wrong
// count; that is why callers assert the size before using at().
QList<Person> peopleOf(const QString& fixture)
{
    QList<Person> people;
    for (const VCard& card : VCard::parse(testsupport::readFile(testsupport::dataPath("contacts/" + fixture))))
        people.append(Person::fromVCard(card));
    return people;
}

TEST(VCardReading, ExportsOfCommonProgramsGiveTheirPeople)
{
    const QList<Person> apple = peopleOf("apple-export.vcf");
    ASSERT_EQ(apple.size(), 2);
    const Person& maja = apple.at(0);
    EXPECT_EQ(maja.uniqueId, "7A1F7E44-2F0B-4C49-9B0C-0C6E2A8D51B3");
    EXPECT_EQ(maja.firstName, "Maja");
    EXPECT_EQ(maja.lastName, "Lindqvist");
    EXPECT_EQ(maja.nickname, "Majsan");
    EXPECT_EQ(maja.organization, "Nordic Books AB");
    EXPECT_FALSE(maja.isCompany);
    ASSERT_EQ(maja.emails.size(), 2);
    EXPECT_EQ(maja.primaryEmailAddress(), "maja@example.se");
    EXPECT_EQ(maja.emails.at(1).label, "home");
    EXPECT_EQ(maja.urlWithLabel("Quindle Library"), "https://example.se/maja/quindlelibrary");
    EXPECT_EQ(maja.urlWithLabel("HomePage"), "https://blog.example.se/");
    // primaryAddress() returns a pointer that can be null, so this must be an ASSERT: it leaves
    // the test before the lines below dereference it.
    ASSERT_NE(maja.primaryAddress(), nullptr);
    EXPECT_EQ(maja.primaryAddress()->city, "Uppsala");
    EXPECT_EQ(maja.primaryAddress()->state, QString::fromUtf8("Uppsala län"));
    EXPECT_EQ(maja.primaryAddress()->countryCode, "se");
    EXPECT_EQ(Person::primaryValue(maja.aimHandles), "majsan@mac.com");
    EXPECT_EQ(maja.imageData, OnePixelPng);
    EXPECT_EQ(maja.modificationDate, QDateTime(QDate(2021, 3, 4), QTime(10, 11, 12), Qt::UTC));

    const Person& company = apple.at(1);
    EXPECT_TRUE(company.isCompany);
    EXPECT_EQ(company.organization, "Nordic Books AB");
    // value(0) gives a default entry when the list is empty, so a lost address fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(company.emails.value(0).label, "Other");

    const QList<Person> google = peopleOf("google-export.vcf");
    ASSERT_EQ(google.size(), 1);
    EXPECT_EQ(google.at(0).firstName, QString::fromUtf8("Tomás"));
    EXPECT_EQ(google.at(0).lastName, QString::fromUtf8("Ó Briain"));
    EXPECT_TRUE(google.at(0).uniqueId.isEmpty());
    EXPECT_EQ(google.at(0).primaryEmailAddress(), "tomas@work.example.ie");
    EXPECT_TRUE(google.at(0).organization.isEmpty());

    const QList<Person> thunderbird = peopleOf("thunderbird-export.vcf");
    ASSERT_EQ(thunderbird.size(), 1);
    // The identifier keeps its urn:uuid: prefix; it is taken as the card wrote it, not reduced to
    // the bare UUID.
    EXPECT_EQ(thunderbird.at(0).uniqueId, "urn:uuid:5b8f3a0e-27c1-4b6b-a6a0-4a7b0d7c9f11");
    EXPECT_EQ(thunderbird.at(0).primaryEmailAddress(), "ada@example.net");
    EXPECT_EQ(thunderbird.at(0).imageData, OnePixelPng);
    EXPECT_FALSE(thunderbird.at(0).isCompany);

    const QList<Person> legacy = peopleOf("legacy-2.1.vcf");
    ASSERT_EQ(legacy.size(), 1);
    EXPECT_EQ(legacy.at(0).lastName, QString::fromUtf8("Müller"));
    EXPECT_EQ(legacy.at(0).firstName, QString::fromUtf8("Jürgen"));
    EXPECT_EQ(legacy.at(0).organization, QString::fromUtf8("Bücherstube"));
    EXPECT_EQ(legacy.at(0).primaryEmailAddress(), "juergen@example.de");
    EXPECT_TRUE(legacy.at(0).emails.at(0).primary);
}

TEST(VCardReading, LineSyntaxVariants)
{
    struct Case {
        const char* name;
        QByteArray card;
        QString firstName;
        QString lastName;
        QString organization;
    };
    // N holds the family name before the given name, while the expected columns start with the
    // given name: N:Doe;Jo, a line break, a tab and hn must give John, then Doe. The byte order
    // mark is a separate literal because a hex escape takes in every hex digit that follows, and
    // the B and E of BEGIN are hex digits. In the agent case the first END closes the inner card,
    // so one card named Outer remains.
    const QList<Case> cases = {
        {"LF line ends and folding with a tab", "BEGIN:VCARD\nVERSION:3.0\nN:Doe;Jo\n\thn;;;\nEND:VCARD\n", "John",
         "Doe", ""},
        {"escaped separators inside components",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:O\\;Neil;A\\,B;;;\r\nORG:R\\\\D\r\nEND:VCARD\r\n", "A,B", "O;Neil", "R\\D"},
        {"lower-case names and a group", "begin:vcard\r\nversion:3.0\r\nx.n:Roe;Ann;;;\r\nend:vcard\r\n", "Ann", "Roe",
         ""},
        {"quoted parameter holding a colon",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nN;SORT-AS=\"x:y\":Poe;Ed;;;\r\nEND:VCARD\r\n", "Ed", "Poe", ""},
        {"byte order mark",
         "\xEF\xBB\xBF"
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Bom;Bo;;;\r\nEND:VCARD\r\n",
         "Bo", "Bom", ""},
        {"embedded agent card skipped",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Outer;O;;;\r\nAGENT:\r\nBEGIN:VCARD\r\nN:Inner;I;;;\r\nEND:VCARD\r\n"
         "END:VCARD\r\n",
         "O", "Outer", ""},
        {"chat handle written two ways is kept once",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Chat;C;;;\r\nX-AIM:cc@mac.com\r\nIMPP;X-SERVICE-TYPE=AIM:aim:cc@mac.com\r\n"
         "IMPP:xmpp:cc@jabber.example\r\nEND:VCARD\r\n",
         "C", "Chat", ""},
        {"missing N leaves names empty", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Only Formatted\r\nEND:VCARD\r\n", "", "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<VCard> cards = VCard::parse(c.card);
        ASSERT_EQ(cards.size(), 1);
        const Person person = Person::fromVCard(cards.first());
        EXPECT_EQ(person.firstName, c.firstName);
        EXPECT_EQ(person.lastName, c.lastName);
        EXPECT_EQ(person.organization, c.organization);
        if (person.lastName == "Chat") {
            EXPECT_EQ(person.aimHandles, (QList<LabeledString>{{"", "cc@mac.com", false}}));
        }
    }
}

TEST(VCardReading, DataWithoutCardsOrCutShortIsAnError)
{
    const QByteArray two = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:One;;;;\r\nEND:VCARD\r\n"
                           "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Two;;;;\r\nEND:VCARD\r\n";
    struct Case {
        const char* name;
        QByteArray data;
        qsizetype cards;
        bool error;
    };
    // Finding no complete card is an error, and so is a card left open, though cards completed
    // before it are still returned. END:VCARD with its line end is 11 bytes, so dropping 12 also
    // takes the line feed of the second N line: one card comes back, with an error. Loose text
    // after the last END is accepted.
    const QList<Case> cases = {
        {"empty", {}, 0, true},
        {"not a card", "hello", 0, true},
        {"unfinished only card", "BEGIN:VCARD\r\nN:Unfinished;;;;\r\n", 0, true},
        {"cut inside the second card", two.left(two.size() - 12), 1, true},
        {"whole", two, 2, false},
        {"text after the last card", two + "trailing words\r\n", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, so an error set by one case cannot make the next one look
        // failed.
        Error error;
        EXPECT_EQ(VCard::parse(c.data, &error).size(), c.cards);
        EXPECT_EQ(!error.isNull(), c.error);
    }
}

TEST(VCardWriting, LongLinesFoldAt75OctetsWithoutSplittingCharacters)
{
    Person person;
    person.uniqueId = "fold-test";
    // These 40 characters take 80 octets, more than one line may hold, so the fold has to fall
    // inside the name, where a cut at a fixed octet could split a character.
    person.firstName = QString(40, QChar(0x00E9));  // two octets each
    person.lastName = QString::fromUtf8("Ünïcödé") + QString(60, u'x');
    // Holds each character that needs escaping in a text value: semicolon, comma, backslash and
    // newline. A newline written raw would also fail the line end check below.
    person.organization = "Semi;colon, comma\\back\nline";
    // In base64 these 300 bytes become 400 characters, so the picture needs several folds. They
    // are no real image, so reading them back must not depend on a known format.
    person.imageData = QByteArray(300, '\x7f');
    const QByteArray text = person.toVCard().serialized();
    // Splitting at the line feed leaves the carriage return on each piece and an empty piece after
    // the last line, which is skipped.
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        EXPECT_TRUE(line.endsWith('\r'));
        // The limit counts octets without the line end, so the carriage return is taken off.
        EXPECT_LE(line.size() - 1, 75) << line.constData();
        // Decoding half a character yields a replacement character, which encodes to other bytes,
        // so the round trip matches only when the line holds whole characters.
        EXPECT_TRUE(QString::fromUtf8(line).toUtf8() == line) << "a line holds a cut character";
    }
    const QList<VCard> cards = VCard::parse(text);
    ASSERT_EQ(cards.size(), 1);
    const Person back = Person::fromVCard(cards.first());
    EXPECT_EQ(back.firstName, person.firstName);
    EXPECT_EQ(back.lastName, person.lastName);
    EXPECT_EQ(back.organization, person.organization);
    EXPECT_EQ(back.imageData, person.imageData);
}

// A parameter value reads back as it was written, whatever quotes the card
// it came from held.
TEST(VCardWriting, ParameterValuesReadBackAsWritten)
{
    // Quotes around the whole value are removed and protect the colon and semicolon inside. Quotes
    // elsewhere become apostrophes: say "hi" reads as say 'hi'. The last row shows that the name
    // matches in lower case and with a space before the equals sign.
    const struct {
        const char* parameter;
        const char* value;
    } cases[] = {
        {"X-A=plain", "plain"},
        {"X-A=\"a:b;c\"", "a:b;c"},
        {"X-A=\"a:b;c\"YT", "'a:b;c'YT"},
        {"X-A=say \"hi\"", "say 'hi'"},
        {"X-A=a;\"b\"c", "a"},
        {"X-A=a;\"B;X-B=\"c", "a"},
        {"x-a =a", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameter);
        const QByteArray card = QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nNOTE;") + c.parameter + ":x\r\nEND:VCARD\r\n";
        const QList<VCard> read = VCard::parse(card);
        ASSERT_EQ(read.size(), 1);
        ASSERT_NE(read.first().property("NOTE"), nullptr);
        EXPECT_EQ(read.first().property("NOTE")->parameterValues("X-A"), QStringList{c.value});
        const QList<VCard> again = VCard::parse(VCard::serialized(read));
        ASSERT_EQ(again.size(), 1);
        ASSERT_NE(again.first().property("NOTE"), nullptr);
        // Compares the full parameter lists, so whatever the odd rows leave behind after X-A must
        // survive the rewrite too.
        EXPECT_EQ(again.first().property("NOTE")->parameters, read.first().property("NOTE")->parameters);
    }
}

TEST(VCardWriting, RewritingKeepsWhatWeDoNotModel)
{
    const QList<VCard> cards = VCard::parse(testsupport::readFile(testsupport::dataPath("contacts/apple-export.vcf")));
    ASSERT_FALSE(cards.isEmpty());
    Person maja = Person::fromVCard(cards.first());
    maja.lastName = "Berg";
    // The fixture has two addresses, so this makes three. It is not primary, and the preferred
    // address must stay the one the card had.
    maja.emails.append({"Book club", "maja@club.example", false});
    const VCard written = maja.toVCard();
    const Person back = Person::fromVCard(written);
    EXPECT_EQ(back.lastName, "Berg");
    EXPECT_EQ(back.emails.size(), 3);
    EXPECT_EQ(back.emails.at(2).label, "Book club");
    EXPECT_EQ(back.primaryEmailAddress(), "maja@example.se");
    EXPECT_EQ(back.urlWithLabel("Quindle Library"), "https://example.se/maja/quindlelibrary");
    EXPECT_EQ(back.primaryAddress()->countryCode, "se");
    EXPECT_EQ(back.imageData, maja.imageData);
    ASSERT_NE(written.property("TEL"), nullptr);
    ASSERT_NE(written.property("NOTE"), nullptr);
    EXPECT_EQ(written.property("NOTE")->text(), QString::fromUtf8("Met at the book fair, Göteborg\nSecond line"));
    ASSERT_NE(written.property("X-SOCIALPROFILE"), nullptr);
    ASSERT_NE(written.property("ORG"), nullptr);
    // Person.organization holds just the first component of ORG, so the second has to come from
    // the card that was read.
    EXPECT_EQ(written.property("ORG")->components().value(1), "Editorial");
    // FN is rebuilt from the edited names; keeping the old text would leave the former last name
    // on display.
    EXPECT_EQ(written.property("FN")->text(), "Maja Berg");
    // Labels stay with their own values only.
    int labels = 0;
    for (const VCardProperty& p : written.properties())
        labels += p.name == "X-ABLABEL" ? 1 : 0;
    EXPECT_EQ(labels, 3);
}

TEST(VCardWriting, CompanyAndPreferenceFollowTheCardVersion)
{
    Person company;
    company.organization = "Acme";
    company.isCompany = true;
    company.emails = {{"work", "a@acme.example", true}};
    // A Person that came from no card is written as version 3.0, where a company is marked by
    // X-ABSHOWAS and the preferred address by a pref type.
    const VCard v3 = company.toVCard();
    EXPECT_EQ(v3.version(), "3.0");
    ASSERT_NE(v3.property("X-ABSHOWAS"), nullptr);
    EXPECT_TRUE(v3.property("EMAIL")->hasType("pref"));

    // The parsed card serves only to give the Person version 4.0. The same facts must then be
    // written as KIND, as PREF=1 and as a data URI for the picture.
    const QList<VCard> four = VCard::parse("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:X\r\nEND:VCARD\r\n");
    Person fromFour = Person::fromVCard(four.first());
    fromFour.organization = "Acme";
    fromFour.isCompany = true;
    fromFour.emails = {{"", "a@acme.example", true}};
    fromFour.imageData = OnePixelPng;
    const VCard v4 = fromFour.toVCard();
    EXPECT_EQ(v4.version(), "4.0");
    EXPECT_EQ(v4.property("KIND")->text(), "org");
    EXPECT_EQ(v4.property("EMAIL")->parameterValues("PREF"), QStringList{"1"});
    EXPECT_TRUE(v4.property("PHOTO")->rawValue.startsWith("data:image/png;base64,"));
    // Goes through serialized bytes, so the data URI must also decode to the same picture.
    const Person back = Person::fromVCard(VCard::parse(v4.serialized()).first());
    EXPECT_TRUE(back.isCompany);
    EXPECT_EQ(back.imageData, OnePixelPng);
}

}  // namespace
