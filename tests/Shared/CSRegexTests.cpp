/*
 * Checks the regex class and its wrapper functions on QString subjects. Matching and option tables
 * run each row through both, so the two routes have to agree, and an empty optional means no
 * match, as opposed to a match of no characters. Later tests cover escaping, the exception for
 * patterns that do not compile, moves, and one const object matched from several threads at once.
 */
#include "CSRegex.h"
#include "CSRegexExtensions.h"
#include "NamedException.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <optional>

using namespace CSRegexExtensions;

namespace {

// Reads up to the first NUL, so strings with an embedded NUL are built with append() instead.
QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

}  // namespace

TEST(CSRegexMatching, FindsCatalogueNumbersAndWholeCharacters)
{
    struct Case {
        const char* pattern;
        QString subject;
        std::optional<QString> expected;
    };
    // The first pattern needs a character on either side: the slashes supply them and become part
    // of the match, while the bare number fails. In x😀+y the plus must repeat the whole emoji, two
    // UTF-16 units, not half of it.
    const Case cases[] = {
        {"[^bB][bB]000[0-9a-zA-Z]{6}[^0-9a-zA-Z]", u8("/B000ABCDEF/"), u8("/B000ABCDEF/")},
        {"[^bB][bB]000[0-9a-zA-Z]{6}[^0-9a-zA-Z]", u8("B000ABCDEF"), std::nullopt},
        {"97[89][0-9]{10}", u8("Café Müller, ISBN 9783161484100."), u8("9783161484100")},
        {"M.ller", u8("Café Müller"), u8("Müller")},
        {"[^a-z ]+", u8("abc ÄÖÜ def"), u8("ÄÖÜ")},
        {"x😀+y", u8("ax😀😀yb"), u8("x😀😀y")},
        // POSIX semantics: the leftmost match is also the longest.
        {"a|ab", u8("xabc"), u8("ab")},
        {"x*", u8("abc"), u8("")},
        {"needle", u8("haystack"), std::nullopt},
    };
    for (const Case& c : cases) {
        const CSRegex regex = CSRegex::regexWithPattern(u8(c.pattern));
        EXPECT_EQ(regex.matchedSubstringOfString(c.subject), c.expected) << c.pattern;
        EXPECT_EQ(regex.matchesString(c.subject), c.expected.has_value()) << c.pattern;
        EXPECT_EQ(substringMatchedByPattern(c.subject, u8(c.pattern)), c.expected) << c.pattern;
        EXPECT_EQ(matchedByPattern(c.subject, u8(c.pattern)), c.expected.has_value()) << c.pattern;
    }
}

TEST(CSRegexMatching, CapturesEveryGroup)
{
    struct Case {
        const char* pattern;
        QString subject;
        std::optional<QStringList> expected;
    };
    // Index n holds group n, with the whole match at 0. A group that took no part gives an empty
    // string: (a)|(b) on b yields b, empty, b, so the second group stays at index 2.
    const Case cases[] = {
        {"(a)|(b)", u8("b"), QStringList{u8("b"), u8(""), u8("b")}},
        {"(a(x)?)b", u8("zab"), QStringList{u8("ab"), u8("a"), u8("")}},
        {"(M.)(l+)(.*)", u8("x😀Müller😀"), QStringList{u8("Müller😀"), u8("Mü"), u8("ll"), u8("er😀")}},
        {"([0-9]{3})-([0-9])", u8("é ISBN 978-3-16"), QStringList{u8("978-3"), u8("978"), u8("3")}},
        {"no groups", u8("with no groups here"), QStringList{u8("no groups")}},
        {"(q)", u8("abc"), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CSRegex(u8(c.pattern)).capturedSubstringsOfString(c.subject), c.expected) << c.pattern;
        EXPECT_EQ(substringsCapturedByPattern(c.subject, u8(c.pattern)), c.expected) << c.pattern;
    }
}

TEST(CSRegexMatching, SubjectsWithNulAndBrokenUtf16)
{
    // A NUL does not end the subject, and offsets after it stay exact.
    QString withNul = u8("é");
    withNul.append(QChar(u'\0'));
    withNul.append(u8("ü ISBN 978 ü"));
    // The subject is é, NUL, ü, space, then ISBN, which starts at index 4 in the QString but at
    // byte 6 in UTF-8. An offset left unconverted would cut out the wrong text.
    EXPECT_EQ(substringMatchedByPattern(withNul, u8("ISBN [0-9]+")), u8("ISBN 978"));
    EXPECT_EQ(substringsCapturedByPattern(withNul, u8("(ü) (I)")), QStringList({u8("ü I"), u8("ü"), u8("I")}));
    EXPECT_TRUE(matchedByPattern(withNul, u8("978 ü$")));

    // A lone surrogate has no UTF-8 form; matching around it must still work.
    QString broken = u8("ab");
    broken.append(QChar(0xD800));
    broken.append(u8("cd"));
    EXPECT_EQ(substringMatchedByPattern(broken, u8("c.")), u8("cd"));
    EXPECT_TRUE(matchedByPattern(broken, u8("^ab")));
    // The surrogate still counts as something between b and c; dropping it would make this match.
    EXPECT_FALSE(matchedByPattern(broken, u8("^abcd")));
}

TEST(CSRegexOptions, OurValuesMeanTheSameOnEverySystem)
{
    struct Case {
        const char* subject;
        const char* pattern;
        int options;
        bool expected;
    };
    // The bare 8 and 4 expect the same as NewlineSensitive and NoGroupPositions, pinning the
    // numbers themselves. NewlineSensitive does two things: ^ also matches after a line break, and
    // the dot no longer matches one. In the last row the plus is still a repeat sign, so a literal
    // one is not matched.
    const Case cases[] = {
        {"THE HOBBIT", "hobbit", 0, false},
        {"THE HOBBIT", "hobbit", CSRegex::IgnoreCase, true},
        {"MÜLLER", "müller", CSRegex::IgnoreCase, true},
        {"a\nb", "^b", 0, false},
        {"a\nb", "^b", CSRegex::NewlineSensitive, true},
        {"a\nb", "^b", 8, true},
        {"a\nb", "^b", CSRegex::NoGroupPositions, false},
        {"a\nb", "^b", 4, false},
        {"a\nb", "a.b", 0, true},
        {"a\nb", "a.b", CSRegex::NewlineSensitive, false},
        {"a\nB", "^b", CSRegex::NewlineSensitive | CSRegex::IgnoreCase, true},
        {"a+b", "a+b", CSRegex::Extended, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matchedByPattern(u8(c.subject), u8(c.pattern), c.options), c.expected)
            << c.pattern << " options " << c.options;
        EXPECT_EQ(CSRegex(u8(c.pattern), c.options).matchesString(u8(c.subject)), c.expected)
            << c.pattern << " options " << c.options;
    }
}

TEST(CSRegexOptions, NoGroupPositionsStillGivesMatchedText)
{
    // The yes-or-no call comes first on the same object, and the option must not lose the
    // positions the later calls need.
    const CSRegex regex(u8("(a)(b)"), CSRegex::NoGroupPositions);
    EXPECT_TRUE(regex.matchesString(u8("xab")));
    EXPECT_EQ(regex.matchedSubstringOfString(u8("xaby")), u8("ab"));
    EXPECT_EQ(regex.capturedSubstringsOfString(u8("xab")), QStringList({u8("ab"), u8("a"), u8("b")}));
    EXPECT_EQ(regex.capturedSubstringsOfString(u8("ba")), std::nullopt);
    EXPECT_EQ(substringsCapturedByPattern(u8("éab"), u8("(a)b"), CSRegex::NoGroupPositions),
              QStringList({u8("ab"), u8("a")}));
}

TEST(CSRegexOptions, MatchesAsUtf8WhateverTheProcessLocale)
{
    // Copied into a string because the next setlocale call may overwrite the buffer this pointer
    // refers to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(substringMatchedByPattern(u8("Café Müller"), u8("M.ller")), u8("Müller"));
    EXPECT_TRUE(matchedByPattern(u8("MÜLLER"), u8("müller"), CSRegex::IgnoreCase));
    // EXPECT carries on after a failure, so this line is still reached; the locale is process-wide
    // and would otherwise leak into later tests.
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(CSRegexEscaping, EscapedTextMatchesOnlyItself)
{
    EXPECT_EQ(escapedPattern(u8("a.b")), u8("a\\.b"));
    // ] and } stay bare: once [ and { are escaped there is nothing left for them to close.
    EXPECT_EQ(escapedPattern(u8("^.[$()|*+?{\\]}")), u8("\\^\\.\\[\\$\\(\\)\\|\\*\\+\\?\\{\\\\]}"));
    EXPECT_EQ(escapedPattern(u8("plain é")), u8("plain é"));

    EXPECT_TRUE(matchedByPattern(u8("a.b"), escapedPattern(u8("a.b"))));
    EXPECT_FALSE(matchedByPattern(u8("axb"), escapedPattern(u8("a.b"))));

    const QString texts[] = {u8("C++ (3rd ed.) [draft] {x} $5 | a*b? ^\\"), u8("[]"), u8("a{2}"), u8("{")};
    for (const QString& text : texts) {
        const QString subject = u8("before ") + text + u8(" after");
        EXPECT_EQ(substringMatchedByPattern(subject, escapedPattern(text)), text) << text.toStdString();
    }
}

TEST(CSRegexErrors, BadPatternsAreProgramErrors)
{
    // A C string ends at the NUL, so a compiler fed one would accept ab; the whole pattern must be
    // refused instead.
    QString withNul = u8("ab");
    withNul.append(QChar(u'\0'));
    withNul.append(u8("c"));
    const QString patterns[] = {u8("("), u8("a{2,1}"), u8("[z-a]"), withNul};
    for (const QString& pattern : patterns) {
        try {
            CSRegex regex(pattern);
            ADD_FAILURE() << "compiled " << pattern.toStdString();
        } catch (const NamedException& e) {
            EXPECT_EQ(e.name(), u8("CSRegexException"));
            EXPECT_TRUE(e.reason().startsWith(u8("Could not compile regex \"") + pattern + u8("\": ")))
                << e.reason().toStdString();
        }
    }
    // The wrappers must throw too; returning false or nullopt would make a broken pattern look
    // like a plain miss.
    EXPECT_THROW(matchedByPattern(u8("x"), u8("(")), NamedException);
    EXPECT_THROW(substringMatchedByPattern(u8("x"), u8("(")), NamedException);
    EXPECT_THROW(substringsCapturedByPattern(u8("x"), u8("(")), NamedException);
}

TEST(CSRegexLifetime, MovedAndSharedAcrossThreads)
{
    CSRegex first = CSRegex::regexWithPattern(u8("b+"));
    CSRegex second(std::move(first));
    EXPECT_EQ(second.matchedSubstringOfString(u8("abbbc")), u8("bbb"));
    CSRegex third(u8("x"));
    third = std::move(second);
    EXPECT_EQ(third.matchedSubstringOfString(u8("abc")), u8("b"));

    // One compiled pattern used by several threads at once, with the
    // positions copy made on first use.
    const CSRegex shared(u8("([0-9]+)-([0-9]+)"), CSRegex::NoGroupPositions);
    // Nothing is matched on shared before the threads start, so its first use falls inside them.
    // The lambdas hold it by reference, so it must outlive them.
    QList<QThread*> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.append(QThread::create([&shared, &wrong, t] {
            for (int i = 0; i < 200; ++i) {
                const QString subject = QStringLiteral("é %1-%2 ü").arg(t).arg(i);
                const auto captured = shared.capturedSubstringsOfString(subject);
                // value() gives an empty string past the end of the list, so a short result counts
                // as wrong.
                if (!captured || captured->value(1) != QString::number(t) || captured->value(2) != QString::number(i))
                    ++wrong;
            }
        }));
    }
    for (QThread* thread : threads)
        thread->start();
    // A QThread must have finished before it is deleted.
    for (QThread* thread : threads) {
        thread->wait();
        delete thread;
    }
    EXPECT_EQ(wrong.load(), 0);
}
