/*
 * Turns free-form creator text into one dictionary of name parts per person. The text is cut into
 * pieces, and each piece becomes a word list in nameArray_, which the removal steps and
 * popNormalizedLastName() shrink in place until the given names are left. The order matters:
 * trailing titles go before the suffix is looked for, and "Last, First" is turned round before
 * leading titles and the surname come off. When the words cannot be divided into given name and
 * surname, the result holds FULL_NAME alone.
 */
#include "QUNameLexer.h"

namespace {

// Brings a word to the form the honorific sets are written in, so "Ph.D.," is looked up as "phd".
QString normalized(const QString& word)
{
    QString result = word.toLower();
    result.remove(u'.');
    result.remove(u',');
    return result;
}

QString initialOf(const QString& word)
{
    // A surrogate pair is one character.
    if (word.size() >= 2 && word.at(0).isHighSurrogate())
        return word.left(2);
    return word.left(1);
}

// Joins the last two units if they are a surrogate pair: half a pair alone is not a letter, and
// trimmed() would cut into the name.
bool endsWithLetter(const QString& word)
{
    if (word.isEmpty())
        return false;
    if (word.size() >= 2 && word.at(word.size() - 1).isLowSurrogate())
        return QChar::isLetter(QChar::surrogateToUcs4(word.at(word.size() - 2), word.at(word.size() - 1)));
    return word.back().isLetter();
}

// Chops the end until it is a letter: "Smith," becomes "Smith" and "Jr." becomes "Jr". The first
// character stays whatever it is, so a word is not emptied here.
QString trimmed(QString word)
{
    while (word.size() >= 2 && !endsWithLetter(word))
        word.chop(1);
    return word;
}

void removeEmpty(QStringList& words)
{
    words.removeIf([](const QString& word) { return word.isEmpty(); });
}

QString capitalized(const QString& word)
{
    return word.left(1).toUpper() + word.mid(1).toLower();
}

}  // namespace

QUNameLexer::QUNameLexer(QString initialSeparator, QString initialTerminator)
    : initialSeparator_(std::move(initialSeparator)), initialTerminator_(std::move(initialTerminator))
{
}

const QMap<QString, QString>& QUNameLexer::suffixes()
{
    // Keys are lower case without periods, as nameDictionaryFromString() looks them up. The values
    // have no period because the caller chooses the ending through initialTerminator_.
    static const QMap<QString, QString> table = {{QStringLiteral("jr"), QStringLiteral("Jr")},
                                                 {QStringLiteral("sr"), QStringLiteral("Sr")},
                                                 {QStringLiteral("ii"), QStringLiteral("II")},
                                                 {QStringLiteral("iii"), QStringLiteral("III")},
                                                 {QStringLiteral("iv"), QStringLiteral("IV")}};
    return table;
}

const QSet<QString>& QUNameLexer::leadingHonorifics()
{
    static const QSet<QString> words = {QStringLiteral("mr"), QStringLiteral("ms"), QStringLiteral("mrs"),
                                        QStringLiteral("dr"), QStringLiteral("sir")};
    return words;
}

const QSet<QString>& QUNameLexer::trailingHonorifics()
{
    // Entries must be lower case without periods or commas to match normalized(). "ma" and "do"
    // can also be surnames; the two-word floor in removeTrailingHonorifics() protects those.
    static const QSet<QString> words = {QStringLiteral("dds"), QStringLiteral("do"),  QStringLiteral("ms"),
                                        QStringLiteral("ma"),  QStringLiteral("msc"), QStringLiteral("mfa"),
                                        QStringLiteral("mba"), QStringLiteral("esq"), QStringLiteral("jd"),
                                        QStringLiteral("kbe"), QStringLiteral("lld"), QStringLiteral("kg"),
                                        QStringLiteral("qc"),  QStringLiteral("cie"), QStringLiteral("cmr")};
    return words;
}

const QSet<QString>& QUNameLexer::commonHonorifics()
{
    static const QSet<QString> words = {QStringLiteral("md"), QStringLiteral("phd")};
    return words;
}

QList<QMap<QString, QString>> QUNameLexer::lexNamesFromCreator(const QString& creators, const QString& initialSeparator,
                                                               const QString& initialTerminator, qsizetype most)
{
    QUNameLexer lexer(initialSeparator, initialTerminator);
    return lexer.nameDictionariesFromString(creators, most);
}

QList<QMap<QString, QString>> QUNameLexer::nameDictionariesFromString(const QString& string, qsizetype most)
{
    QString text = string;
    // CRLF goes first; replacing CR before it would turn one line end into two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    if (text.contains(QUNameLexerAndToken, Qt::CaseInsensitive))
        text.replace(QUNameLexerAndToken, QUNameLexerNewlineToken);
    QList<QMap<QString, QString>> result;
    // Text without a separator gives one piece, which is read even if blank, so an empty string
    // yields a dictionary with an empty FULL_NAME.
    const QStringList pieces = text.split(QUNameLexerNewlineToken);
    for (const QString& piece : pieces) {
        // Counts the persons read, not the pieces, so blank lines do not use up the limit.
        if (most >= 0 && result.size() >= most)
            break;
        // A blank line, or " and  and ", is nobody: an empty person would
        // give an author list an empty name.
        if (piece.trimmed().isEmpty() && pieces.size() > 1)
            continue;
        result.append(nameDictionaryFromString(piece));
    }
    return result;
}

// Reads one person. With separator ". " and terminator ".", "Smith, John Paul George, Jr." gives
// LAST_NAME "Smith", FIRST_NAME "John", MIDDLE_NAME "Paul George", PARTIAL_INITIAL "J. P. G.",
// SUFFIX "Jr." and FULL_NAME "John Paul George Smith Jr.".
QMap<QString, QString> QUNameLexer::nameDictionaryFromString(const QString& input)
{
    QString piece = input;
    piece.replace(u'\t', u' ');
    if (piece.contains(QUNameLexerCommaToken)) {
        // Together the two replacements leave a space after every comma, so "Smith,John" splits
        // into words as "Smith, John" does.
        piece.replace(QStringLiteral(", "), QUNameLexerCommaToken);
        piece.replace(QUNameLexerCommaToken, QStringLiteral(", "));
    }
    nameArray_ = piece.split(QUNameLexerSpaceToken);
    if (nameArray_.size() == 1)
        return {{QUNameLexerFullNameKey, nameArray_.first()}};

    removeEmpty(nameArray_);
    // Must run before the trailing list: in "John Smith, MBA, PhD" the MBA is the last word only
    // once PhD is gone.
    removeCommonHonorifics();
    removeTrailingHonorifics();
    if (nameArray_.size() <= 1)
        return {{QUNameLexerFullNameKey, nameArray_.isEmpty() ? piece.trimmed() : nameArray_.first()}};

    QMap<QString, QString> name;
    QString suffix;
    const QString suffixKey = nameArray_.last().toLower().remove(u'.');
    if (suffixes().contains(suffixKey)) {
        nameArray_.removeLast();
        // The comma before the suffix goes too, or "John Smith, Jr." would be taken for "Last,
        // First" below. A word is sure to be left, since there were at least two.
        nameArray_.last() = trimmed(nameArray_.last());
        suffix = suffixes().value(suffixKey);
        name.insert(QUNameLexerSuffixKey, suffix + initialTerminator_);
    }

    const QString joined = nameArray_.join(QUNameLexerSpaceToken);
    if (joined.contains(QUNameLexerCommaToken)) {
        QStringList parts = joined.split(QUNameLexerCommaToken);
        if (parts.size() >= 2) {
            // Moves the part before the first comma to the end: "Smith, John" becomes "John
            // Smith".
            parts.append(parts.takeFirst());
            nameArray_ = parts.join(QUNameLexerSpaceToken).split(QUNameLexerSpaceToken);
            removeEmpty(nameArray_);
            // A title beside the surname, as in "Smith MBA, John", is the last word only after the
            // turn.
            removeTrailingHonorifics();
        }
    }
    // Likewise "Smith, Dr. John" has its title in front only now.
    removeLeadingHonorifics();

    // One word and a suffix ("Smith Jr."), or nothing left: the name as it
    // stands.
    if (nameArray_.size() < 2)
        return {{QUNameLexerFullNameKey, (nameArray_.join(QUNameLexerSpaceToken) + u' ' + suffix).trimmed()}};

    const QString lastName = popNormalizedLastName();
    // A surname with its particles may take every word ("van der Berg",
    // "Berg, van der"): no first name is left, so the name stands whole.
    if (nameArray_.isEmpty())
        return {{QUNameLexerFullNameKey, suffix.isEmpty() ? lastName : lastName + u' ' + suffix}};
    name.insert(QUNameLexerLastNameKey, lastName);
    const QString partialName = nameArray_.join(QUNameLexerSpaceToken);
    name.insert(QUNameLexerPartialNameKey, partialName);
    QString fullName = partialName + QUNameLexerSpaceToken + lastName;
    if (!suffix.isEmpty())
        fullName += QUNameLexerSpaceToken + suffix + initialTerminator_;
    name.insert(QUNameLexerFullNameKey, fullName);

    const QString firstName = nameArray_.takeFirst();
    const QString firstInitial = initialOf(firstName);
    name.insert(QUNameLexerFirstNameKey, firstName);
    name.insert(QUNameLexerFirstInitialKey, firstInitial + initialTerminator_);
    if (nameArray_.isEmpty()) {
        name.insert(QUNameLexerPartialInitialKey, firstInitial + initialTerminator_);
    } else {
        QStringList initials;
        for (const QString& word : std::as_const(nameArray_))
            initials.append(initialOf(word));
        const QString middleInitial = initials.join(initialSeparator_) + initialTerminator_;
        name.insert(QUNameLexerMiddleNameKey, nameArray_.join(QUNameLexerSpaceToken));
        name.insert(QUNameLexerMiddleInitialKey, middleInitial);
        name.insert(QUNameLexerPartialInitialKey, firstInitial + initialSeparator_ + middleInitial);
    }
    return name;
}

void QUNameLexer::removeCommonHonorifics()
{
    qsizetype i = 0;
    // Titles are removed at any position, but two words stay. The index stands still after a
    // removal because the next word has moved into its place.
    while (i < nameArray_.size() && nameArray_.size() >= 3) {
        if (commonHonorifics().contains(normalized(nameArray_.at(i)))) {
            nameArray_.removeAt(i);
            if (i > 0)
                nameArray_[i - 1] = trimmed(nameArray_.at(i - 1));
        } else {
            ++i;
        }
    }
}

void QUNameLexer::removeLeadingHonorifics()
{
    while (nameArray_.size() >= 3 && leadingHonorifics().contains(normalized(nameArray_.first())))
        nameArray_.removeFirst();
}

void QUNameLexer::removeTrailingHonorifics()
{
    // Stops at two words, so "Jane Ma" keeps its surname. The trim below runs even when nothing
    // was removed, which frees the last word of its period or comma for the suffix test.
    while (nameArray_.size() >= 3 && trailingHonorifics().contains(normalized(nameArray_.last())))
        nameArray_.removeLast();
    if (!nameArray_.isEmpty())
        nameArray_.last() = trimmed(nameArray_.last());
}

// Takes the surname out of nameArray_ and leaves the given names there. The list must not be
// empty, as the last line takes a word without asking; the caller ensures two.
QString QUNameLexer::popNormalizedLastName()
{
    QList<qsizetype> capitals;
    for (qsizetype i = 0; i < nameArray_.size(); ++i) {
        const QString& word = nameArray_.at(i);
        // Needs two characters, a cased letter and no period, so initials such as "J" or "J.R." do
        // not count as a surname in capitals.
        if (!word.contains(u'.') && word.size() > 1 && word == word.toUpper() && word != word.toLower())
            capitals.append(i);
    }
    // Capitals mark the surname only if some other word lacks them: "GARCIA LOPEZ Ana" gives
    // "Garcia Lopez" and leaves "Ana", while "ANA LOPEZ" falls through to the rules below.
    if (!capitals.isEmpty() && capitals.size() < nameArray_.size()) {
        QStringList words;
        for (const qsizetype i : std::as_const(capitals))
            words.append(capitalized(nameArray_.at(i)));
        // From the back, so the positions still to be removed stay valid.
        for (qsizetype k = capitals.size() - 1; k >= 0; --k)
            nameArray_.removeAt(capitals.at(k));
        return words.join(QUNameLexerSpaceToken);
    }
    const qsizetype n = nameArray_.size();
    if (n >= 3) {
        const QString& w = nameArray_.at(n - 2);
        // Matches "Van" and "Von" with a capital V: "Anna Von Berg" gives "Von Berg". The result
        // is built before remove(), since w refers into the list.
        if (w.size() == 3 && w.at(0) == u'V' && w.at(2) == u'n') {
            const QString last = w + QUNameLexerSpaceToken + nameArray_.at(n - 1);
            nameArray_.remove(n - 2, 2);
            return last;
        }
        const QString& before = nameArray_.at(n - 3);
        // "Jan van der Berg" gives "van der Berg". With just three words the list ends up empty,
        // which the caller handles.
        if ((w.size() == 2 || w.size() == 3)
            && (w.startsWith(QStringLiteral("De")) || w.startsWith(QStringLiteral("de"))) && before.size() == 3
            && (before.at(0) == u'V' || before.at(0) == u'v') && before.at(2) == u'n') {
            const QString last = nameArray_.mid(n - 3).join(QUNameLexerSpaceToken);
            nameArray_.remove(n - 3, 3);
            return last;
        }
    }
    return nameArray_.takeLast();
}
