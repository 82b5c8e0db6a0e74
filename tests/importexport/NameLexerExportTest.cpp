// The name lexer that splits creators for citation keys and author lists.

#include "ExportTestSupport.h"
#include "QUNameLexer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace exporttest;

namespace {

using Name = QMap<QString, QString>;

// Lexes a creator string that is meant to hold one person. The space and the empty string are what
// go between initials and after the last one, so "Smith, John A." gives "J A" as its initials.
Name lexOne(const QString& creators)
{
    const QList<Name> names = QUNameLexer::lexNamesFromCreator(creators, QStringLiteral(" "), QString());
    // Not a fatal assertion, since those return without a value and so cannot stand in a function
    // that returns one. After a wrong count the caller still goes on with what came back.
    EXPECT_EQ(names.size(), 1) << creators.toStdString();
    // With an empty list value(0) gives an empty map, where first() would fail, so the caller's
    // checks report the missing parts too.
    return names.value(0);
}

}  // namespace

// Runs each row's creators through lexOne() and compares just the parts that the row lists. A key
// in neither list goes unchecked: the "JOHN SMITH" row says nothing about its first name. To pin
// down another part of a name, add it to the row.
TEST(NameLexerExport, SplitsNamesIntoTheirParts)
{
    // The expected values are UTF-8 bytes, turned into QString only when compared.
    struct Case {
        const char* creators;
        QList<std::pair<QString, const char*>> parts;
        // Keys the dictionary must not have.
        QStringList absent;
    };
    // Neighbouring rows show what a change of case or order does. "Piet Van Dam" keeps "Van Dam"
    // as the surname, "Piet van Dam" only "Dam". "JOHN SMITH" stays in capitals, but "John SMITH"
    // gives "Smith", as there the capitals only mark the surname. "van der" belongs to the
    // surname, while "de", "di" and "von" go to the middle name. Rows with absent keys are names
    // that cannot be split and have only a full name to check.
    const Case cases[] = {
        {"Smith, John A.",
         {{QUNameLexerFirstNameKey, "John"},
          {QUNameLexerMiddleNameKey, "A"},
          {QUNameLexerLastNameKey, "Smith"},
          {QUNameLexerFullNameKey, "John A Smith"},
          {QUNameLexerPartialInitialKey, "J A"}},
         {}},
        {"JOHN SMITH", {{QUNameLexerLastNameKey, "SMITH"}}, {}},
        {"John SMITH", {{QUNameLexerLastNameKey, "Smith"}}, {}},
        {"Piet Van Dam", {{QUNameLexerLastNameKey, "Van Dam"}}, {}},
        {"Piet van Dam", {{QUNameLexerLastNameKey, "Dam"}}, {}},
        {"Anna van der Berg", {{QUNameLexerLastNameKey, "van der Berg"}, {QUNameLexerFirstNameKey, "Anna"}}, {}},
        {"Marie de Lune", {{QUNameLexerLastNameKey, "Lune"}, {QUNameLexerMiddleNameKey, "de"}}, {}},
        {"Paul Adam Brown Jr.",
         {{QUNameLexerSuffixKey, "Jr"},
          {QUNameLexerLastNameKey, "Brown"},
          {QUNameLexerFullNameKey, "Paul Adam Brown Jr"}},
         {}},
        {"Dr. Jane Roe", {{QUNameLexerFirstNameKey, "Jane"}, {QUNameLexerLastNameKey, "Roe"}}, {}},
        {"Dr. Roe", {{QUNameLexerFirstNameKey, "Dr."}, {QUNameLexerLastNameKey, "Roe"}}, {}},
        {"Jane Roe PhD", {{QUNameLexerFullNameKey, "Jane Roe"}}, {}},
        {"Nemo", {{QUNameLexerFullNameKey, "Nemo"}}, {QUNameLexerLastNameKey}},
        {"", {{QUNameLexerFullNameKey, ""}}, {QUNameLexerLastNameKey}},
        {"Brown, Paul, III",
         {{QUNameLexerSuffixKey, "III"}, {QUNameLexerLastNameKey, "Brown"}, {QUNameLexerFirstNameKey, "Paul"}},
         {}},
        {"J. R. R. Tolkien",
         {{QUNameLexerFirstNameKey, "J."},
          {QUNameLexerMiddleNameKey, "R. R."},
          {QUNameLexerLastNameKey, "Tolkien"},
          {QUNameLexerPartialInitialKey, "J R R"}},
         {}},
        {"Ludwig von Mises", {{QUNameLexerLastNameKey, "Mises"}, {QUNameLexerMiddleNameKey, "von"}}, {}},
        {"Mr. John Smith Esq.", {{QUNameLexerFirstNameKey, "John"}, {QUNameLexerLastNameKey, "Smith"}}, {}},
        {"Smith Jr.", {{QUNameLexerFullNameKey, "Smith Jr"}}, {QUNameLexerLastNameKey}},
        {"Oxford University Press", {{QUNameLexerFirstNameKey, "Oxford"}, {QUNameLexerLastNameKey, "Press"}}, {}},
        {"村上春樹", {{QUNameLexerFullNameKey, "村上春樹"}}, {QUNameLexerLastNameKey}},
        {"Лев Толстой", {{QUNameLexerFirstNameKey, "Лев"}, {QUNameLexerLastNameKey, "Толстой"}}, {}},
        // Particles, in both orders. A surname whose particles take every
        // word leaves no first name: the name stands whole.
        {"van der Berg, Anna", {{QUNameLexerLastNameKey, "van der Berg"}, {QUNameLexerFirstNameKey, "Anna"}}, {}},
        {"van der Berg", {{QUNameLexerFullNameKey, "van der Berg"}}, {QUNameLexerLastNameKey, QUNameLexerFirstNameKey}},
        {"Berg, van der", {{QUNameLexerFullNameKey, "van der Berg"}}, {QUNameLexerLastNameKey, QUNameLexerFirstNameKey}},
        {"Van der Berg", {{QUNameLexerFullNameKey, "Van der Berg"}}, {QUNameLexerLastNameKey}},
        {"van den Berg Jr.", {{QUNameLexerFullNameKey, "van den Berg Jr"}}, {QUNameLexerLastNameKey}},
        {"Berg, van der, Jr.", {{QUNameLexerFullNameKey, "van der Berg Jr"}}, {QUNameLexerLastNameKey}},
        {"Van Dam, Piet", {{QUNameLexerLastNameKey, "Van Dam"}, {QUNameLexerFirstNameKey, "Piet"}}, {}},
        {"Van Dam", {{QUNameLexerLastNameKey, "Dam"}, {QUNameLexerFirstNameKey, "Van"}}, {}},
        {"von Mises, Ludwig",
         {{QUNameLexerLastNameKey, "Mises"}, {QUNameLexerMiddleNameKey, "von"}, {QUNameLexerFirstNameKey, "Ludwig"}},
         {}},
        {"Mises, von", {{QUNameLexerLastNameKey, "Mises"}, {QUNameLexerFirstNameKey, "von"}}, {}},
        {"Maria de la Cruz",
         {{QUNameLexerLastNameKey, "Cruz"}, {QUNameLexerMiddleNameKey, "de la"}, {QUNameLexerFirstNameKey, "Maria"}},
         {}},
        {"de la Cruz, Maria",
         {{QUNameLexerLastNameKey, "Cruz"}, {QUNameLexerMiddleNameKey, "de la"}, {QUNameLexerFirstNameKey, "Maria"}},
         {}},
        {"de la Cruz", {{QUNameLexerLastNameKey, "Cruz"}, {QUNameLexerFirstNameKey, "de"}}, {}},
        {"Cruz, de la", {{QUNameLexerLastNameKey, "Cruz"}, {QUNameLexerFirstNameKey, "de"}}, {}},
        {"Leonardo di Caprio", {{QUNameLexerLastNameKey, "Caprio"}, {QUNameLexerMiddleNameKey, "di"}}, {}},
        {"di Caprio, Leonardo", {{QUNameLexerLastNameKey, "Caprio"}, {QUNameLexerFirstNameKey, "Leonardo"}}, {}},
        {"W. E. B. du Bois", {{QUNameLexerLastNameKey, "Bois"}, {QUNameLexerFirstNameKey, "W."}}, {}},
        {"du Bois, W. E. B.", {{QUNameLexerLastNameKey, "Bois"}, {QUNameLexerFirstNameKey, "W."}}, {}},
        {"du Bois", {{QUNameLexerLastNameKey, "Bois"}, {QUNameLexerFirstNameKey, "du"}}, {}},
        {"John le Carré", {{QUNameLexerLastNameKey, "Carré"}, {QUNameLexerMiddleNameKey, "le"}}, {}},
        {"le Carré, John", {{QUNameLexerLastNameKey, "Carré"}, {QUNameLexerFirstNameKey, "John"}}, {}},
    };
    for (const Case& c : cases) {
        // All rows share the same expectations below, so a failure needs the row's text to tell
        // which one it was.
        SCOPED_TRACE(c.creators);
        // Decoded as UTF-8 because some rows hold accented, Cyrillic or Japanese letters.
        const Name name = lexOne(QString::fromUtf8(c.creators));
        // value() gives an empty string for a missing key, so a missing part fails against any
        // text but an empty one.
        for (const auto& [key, value] : c.parts) {
            EXPECT_EQ(name.value(key), QString::fromUtf8(value)) << key.toStdString();
        }
        // Asked with contains(), because value() could not tell a key that is missing from one
        // that holds an empty string.
        for (const QString& key : c.absent) {
            EXPECT_FALSE(name.contains(key)) << key.toStdString();
        }
    }
}

// Checks how a list of creators is cut into persons, at the word "and" and at line breaks, then
// how a limit on their number shortens the result, and last how initials are put together.
TEST(NameLexerExport, SplitsCreatorsIntoPersons)
{
    // One surname for each person expected, in the order of the text, so the list checks the
    // number of persons as well.
    struct Case {
        const char* creators;
        QStringList lastNames;
    };
    const Case cases[] = {
        {"Ann Lee and Bob Ray", {QStringLiteral("Lee"), QStringLiteral("Ray")}},
        // Only the lower-case word joins persons; "AND" in capitals is
        // taken for a surname.
        {"Ann Lee AND Bob Ray", {QStringLiteral("And")}},
        {"Ann Lee\nBob Ray\n", {QStringLiteral("Lee"), QStringLiteral("Ray")}},
        // Blank persons are nobody.
        {"Ann Lee and  and Bob Ray", {QStringLiteral("Lee"), QStringLiteral("Ray")}},
        {"\n\nAnn Lee\r\n\r\nBob Ray", {QStringLiteral("Lee"), QStringLiteral("Ray")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.creators);
        // Without the fourth argument every person is returned; this full list is also the
        // yardstick for the limited calls below.
        const QList<Name> names =
            QUNameLexer::lexNamesFromCreator(QString::fromUtf8(c.creators), QStringLiteral(" "), QString());
        QStringList lastNames;
        // A person without a surname still adds an empty string, so nobody drops out of the
        // comparison unseen.
        for (const Name& name : names)
            lastNames.append(name.value(QUNameLexerLastNameKey));
        EXPECT_EQ(lastNames, c.lastNames);
        // Asked for the first persons only, the same persons as in the
        // whole list (blank ones skipped), no more.
        for (const qsizetype most : {0, 1}) {
            // A limit of 0 must give no persons at all, rather than mean no limit.
            const QList<Name> first =
                QUNameLexer::lexNamesFromCreator(QString::fromUtf8(c.creators), QStringLiteral(" "), QString(), most);
            // Compares whole dictionaries, not surnames alone. For "\n\nAnn Lee\r\n\r\nBob Ray"
            // and a limit of 1 that is Ann Lee's entry: the blank lines before her must not use up
            // the limit. mid() stops at the end of a shorter list.
            EXPECT_EQ(first, names.mid(0, most)) << most;
        }
    }
    // Here the separator and the ending differ: "J" + ". " + "R" + ". " + "R" + "." makes "J. R.
    // R.". The surname adds no initial.
    const QList<Name> initials = QUNameLexer::lexNamesFromCreator(QStringLiteral("John Ronald Reuel Tolkien"),
                                                                  QStringLiteral(". "), QStringLiteral("."));
    // Fatal, because first() below must not be called on an empty list.
    ASSERT_EQ(initials.size(), 1);
    EXPECT_EQ(initials.first().value(QUNameLexerPartialInitialKey), QStringLiteral("J. R. R."));
    // A single initial has no separator but still gets the ending.
    EXPECT_EQ(initials.first().value(QUNameLexerFirstInitialKey), QStringLiteral("J."));
}

// pybtex's own reading of a name agrees on the first and last names of
// names without particles.
TEST(NameLexerExport, AgreesWithPybtexPersons)
{
    // Both orders of a name are here, with and without a comma, and some names with middle names,
    // which neither side may count among the first names.
    const QStringList names = {QStringLiteral("John Smith"),
                               QStringLiteral("Smith, John"),
                               QStringLiteral("John Adam Smith"),
                               QStringLiteral("Smith, John Adam"),
                               QStringLiteral("J. R. R. Tolkien"),
                               QStringLiteral("Émile Zola"),
                               QStringLiteral("Лев Толстой"),
                               QStringLiteral("Mary Ann Evans"),
                               QStringLiteral("Gabriel García Márquez")};
    // Prints one JSON object a line, in the order of the arguments. json.dumps writes letters
    // outside ASCII as escapes, so the output does not depend on the interpreter's encoding, and a
    // line break can only come from print.
    const QString script = QStringLiteral(R"(
import json, sys
from pybtex.database import Person
for name in sys.argv[1:]:
    p = Person(name)
    print(json.dumps({'first': ' '.join(p.first_names), 'last': ' '.join(p.prelast_names + p.last_names)}))
)");
    const QByteArray output = python(script, names);
    // Trimmed first, since the last line break would otherwise add an empty line and upset the
    // count.
    const QList<QByteArray> lines = output.trimmed().split('\n');
    // Fatal, because the loop takes lines by the index of the name. The output is shown to tell
    // what the script printed instead.
    ASSERT_EQ(lines.size(), names.size()) << output.toStdString();
    for (qsizetype i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names.at(i).toStdString());
        // A line that is no JSON gives an empty object, and so empty names that fail the
        // comparisons below.
        const QJsonObject pybtex = QJsonDocument::fromJson(lines.at(i)).object();
        const Name ours = lexOne(names.at(i));
        EXPECT_EQ(ours.value(QUNameLexerFirstNameKey), pybtex.value(QStringLiteral("first")).toString());
        EXPECT_EQ(ours.value(QUNameLexerLastNameKey), pybtex.value(QStringLiteral("last")).toString());
    }
}
