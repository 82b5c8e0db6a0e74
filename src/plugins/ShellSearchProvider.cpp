/*
 * Answers GNOME Shell's search calls from the service's index and hands the choosing of a result
 * back to the service. A search returns identifiers, which come back later in GetResultMetas for
 * the texts to show and in ActivateResult when one is picked. Each call does its work inside
 * guarded, so an exception ends as a logged warning and an empty reply. Nothing is kept between
 * calls here but the service pointer.
 */
#include "ShellSearchProvider.h"

#include "SearchProviderService.h"

#include <QtDebug>

#include <exception>

namespace {

// Nothing that goes wrong inside a call may end the provider.
template <class Result, class Body>
Result guarded(const char* call, Body body)
{
    // Result needs a default value, since that is the reply after a throw: an empty list for the
    // lookups, 0 for the two calls whose result is ignored.
    try {
        return body();
    } catch (const std::exception& exception) {
        qWarning().noquote() << call << "failed:" << exception.what();
    } catch (...) {
        qWarning().noquote() << call << "failed";
    }
    return Result();
}

}  // namespace

ShellSearchProvider::ShellSearchProvider(SearchProviderService* service) : service_(service) { }

QStringList ShellSearchProvider::GetInitialResultSet(const QStringList& terms)
{
    return guarded<QStringList>("GetInitialResultSet", [&] { return service_->index().search(terms); });
}

QStringList ShellSearchProvider::GetSubsearchResultSet(const QStringList& previousResults, const QStringList& terms)
{
    return guarded<QStringList>("GetSubsearchResultSet",
                                [&] { return service_->index().search(terms, &previousResults); });
}

QList<QVariantMap> ShellSearchProvider::GetResultMetas(const QStringList& identifiers)
{
    return guarded<QList<QVariantMap>>("GetResultMetas", [&] {
        QList<QVariantMap> metas;
        SearchProviderIndex& index = service_->index();
        for (const QString& identifier : identifiers) {
            const SearchProviderIndex::Entry* entry = index.entry(identifier);
            // An identifier without an entry is skipped, so the reply can be shorter than the
            // request; the id in each map says which item it describes.
            if (!entry)
                continue;
            QVariantMap meta;
            meta.insert(QStringLiteral("id"), entry->uuidString);
            meta.insert(QStringLiteral("name"), entry->name);
            meta.insert(QStringLiteral("description"), entry->description);
            metas.append(meta);
        }
        return metas;
    });
}

void ShellSearchProvider::ActivateResult(const QString& identifier, const QStringList& terms, uint timestamp)
{
    Q_UNUSED(terms);
    Q_UNUSED(timestamp);
    guarded<int>("ActivateResult", [&] {
        service_->showItem(identifier);
        return 0;
    });
}

void ShellSearchProvider::LaunchSearch(const QStringList& terms, uint timestamp)
{
    Q_UNUSED(timestamp);
    guarded<int>("LaunchSearch", [&] {
        service_->showSearch(terms);
        return 0;
    });
}
