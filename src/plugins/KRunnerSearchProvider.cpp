/*
 * Answers KRunner's D-Bus calls from the search provider's index and passes a chosen match back to
 * the service. The stream operators define how matches and actions travel over the bus, and
 * registerTypes() has to run before those types can be sent. The UUID sent as a match's identifier
 * is what comes back to Run(), which hands it to the service.
 */
#include "KRunnerSearchProvider.h"

#include "SearchProviderService.h"

#include <QDBusMetaType>
#include <QtDebug>

#include <exception>

QDBusArgument& operator<<(QDBusArgument& argument, const KRunnerMatch& match)
{
    argument.beginStructure();
    // The order of the fields is the wire format, so it has to stay the same here and in the
    // operator that reads a match.
    argument << match.identifier << match.text << match.iconName << match.type << match.relevance
             << match.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, KRunnerMatch& match)
{
    argument.beginStructure();
    argument >> match.identifier >> match.text >> match.iconName >> match.type >> match.relevance >>
        match.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const KRunnerAction& action)
{
    argument.beginStructure();
    argument << action.identifier << action.text << action.iconName;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, KRunnerAction& action)
{
    argument.beginStructure();
    argument >> action.identifier >> action.text >> action.iconName;
    argument.endStructure();
    return argument;
}

KRunnerSearchProvider::KRunnerSearchProvider(SearchProviderService* service) : service_(service) { }

void KRunnerSearchProvider::registerTypes()
{
    // QtDBus needs the element and the list registered separately, because the slots return lists.
    qDBusRegisterMetaType<KRunnerMatch>();
    qDBusRegisterMetaType<QList<KRunnerMatch>>();
    qDBusRegisterMetaType<KRunnerAction>();
    qDBusRegisterMetaType<QList<KRunnerAction>>();
}

QList<KRunnerAction> KRunnerSearchProvider::Actions()
{
    return {};
}

QList<KRunnerMatch> KRunnerSearchProvider::Match(const QString& query)
{
    QList<KRunnerMatch> matches;
    // Exceptions are caught here because they must not pass through Qt's event dispatch. Matches
    // gathered before one was thrown are still returned.
    try {
        SearchProviderIndex& index = service_->index();
        // Repeated spaces leave no empty terms: " red  book " gives "red" and "book".
        const QStringList terms = query.split(u' ', Qt::SkipEmptyParts);
        const QStringList found = index.search(terms);
        const QString wholeQuery = SearchProviderIndex::folded(query.trimmed());
        for (const QString& uuid : found) {
            const SearchProviderIndex::Entry* entry = index.entry(uuid);
            if (!entry)
                continue;
            KRunnerMatch match;
            match.identifier = uuid;
            match.text = entry->name;
            match.iconName = QStringLiteral("com.brightkettle.QuindleLibrary2");
            // Both sides are folded before they are compared. An equal name gets type 100 and
            // relevance 1.0, any other hit 30 and 0.7.
            const bool exact = SearchProviderIndex::folded(entry->name) == wholeQuery;
            match.type = exact ? ExactMatch : PossibleMatch;
            match.relevance = exact ? 1.0 : 0.7;
            match.properties.insert(QStringLiteral("subtext"), entry->description);
            matches.append(match);
        }
    } catch (const std::exception& exception) {
        qWarning().noquote() << "Match failed:" << exception.what();
    } catch (...) {
        qWarning().noquote() << "Match failed";
    }
    return matches;
}

void KRunnerSearchProvider::Run(const QString& matchIdentifier, const QString& actionIdentifier)
{
    Q_UNUSED(actionIdentifier);
    try {
        // The identifier is the UUID that Match() put into the result. The action is ignored, as
        // Actions() offers none.
        service_->showItem(matchIdentifier);
    } catch (...) {
        qWarning().noquote() << "Run failed";
    }
}

void KRunnerSearchProvider::Teardown() { }
