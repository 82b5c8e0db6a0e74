#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

inline const QString QUNameLexerFullNameKey = QStringLiteral("FULL_NAME");
inline const QString QUNameLexerLastNameKey = QStringLiteral("LAST_NAME");
inline const QString QUNameLexerPartialNameKey = QStringLiteral("PARTIAL_NAME");
inline const QString QUNameLexerFirstNameKey = QStringLiteral("FIRST_NAME");
inline const QString QUNameLexerMiddleNameKey = QStringLiteral("MIDDLE_NAME");
inline const QString QUNameLexerFirstInitialKey = QStringLiteral("FIRST_INITIAL");
inline const QString QUNameLexerMiddleInitialKey = QStringLiteral("MIDDLE_INITIAL");
inline const QString QUNameLexerPartialInitialKey = QStringLiteral("PARTIAL_INITIAL");
inline const QString QUNameLexerSuffixKey = QStringLiteral("SUFFIX");

inline const QString QUNameLexerEmptyToken = QString();
inline const QString QUNameLexerSpaceToken = QStringLiteral(" ");
inline const QString QUNameLexerCommaToken = QStringLiteral(",");
inline const QString QUNameLexerPeriodToken = QStringLiteral(".");
inline const QString QUNameLexerNewlineToken = QStringLiteral("\n");
inline const QString QUNameLexerAndToken = QStringLiteral(" and ");
inline const QString QUNameLexerUppercaseVToken = QStringLiteral("V");
inline const QString QUNameLexerLowercaseNToken = QStringLiteral("n");

// Splits an item's creators (one person per line, or joined by " and ")
// into persons, and each person into first, middle and last name,
// initials and a generational suffix, dropping honorifics and reading
// "Last, First" and particles such as "van der". Stateless per call.
class QUNameLexer {
public:
    // One dictionary per person, in order; a blank person is left out.
    // `most`: only the first so many persons (each is read on its own, so
    // they are the same as in the whole list); -1 for all.
    static QList<QMap<QString, QString>> lexNamesFromCreator(const QString& creators, const QString& initialSeparator,
                                                             const QString& initialTerminator, qsizetype most = -1);

    static const QMap<QString, QString>& suffixes();
    static const QSet<QString>& leadingHonorifics();
    static const QSet<QString>& trailingHonorifics();
    static const QSet<QString>& commonHonorifics();

private:
    QUNameLexer(QString initialSeparator, QString initialTerminator);
    QList<QMap<QString, QString>> nameDictionariesFromString(const QString& string, qsizetype most);
    QMap<QString, QString> nameDictionaryFromString(const QString& piece);
    void removeCommonHonorifics();
    void removeLeadingHonorifics();
    void removeTrailingHonorifics();
    QString popNormalizedLastName();

    QString initialSeparator_;
    QString initialTerminator_;
    QStringList nameArray_;
};
