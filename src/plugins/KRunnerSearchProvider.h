#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantMap>

class SearchProviderService;

// One match as KRunner takes it: (id, text, icon name, category,
// relevance, properties).
struct KRunnerMatch {
    QString identifier;
    QString text;
    QString iconName;
    int type = 0;
    double relevance = 0;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(KRunnerMatch)

// An action KRunner may offer beside a match: (id, text, icon name).
struct KRunnerAction {
    QString identifier;
    QString text;
    QString iconName;
};
Q_DECLARE_METATYPE(KRunnerAction)

QDBusArgument& operator<<(QDBusArgument& argument, const KRunnerMatch& match);
const QDBusArgument& operator>>(const QDBusArgument& argument, KRunnerMatch& match);
QDBusArgument& operator<<(QDBusArgument& argument, const KRunnerAction& action);
const QDBusArgument& operator>>(const QDBusArgument& argument, KRunnerAction& action);

// KRunner's D-Bus runner interface over the library's index.
class KRunnerSearchProvider : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.krunner1")

public:
    // KRunner's categories of a match.
    static constexpr int PossibleMatch = 30;
    static constexpr int ExactMatch = 100;

    explicit KRunnerSearchProvider(SearchProviderService* service);
    static void registerTypes();

public Q_SLOTS:
    QList<KRunnerAction> Actions();
    QList<KRunnerMatch> Match(const QString& query);
    void Run(const QString& matchIdentifier, const QString& actionIdentifier);
    void Teardown();

private:
    SearchProviderService* service_;
};
