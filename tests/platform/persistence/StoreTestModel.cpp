/*
 * Builds the small library schema that the store tests share and opens stores on it, in memory or
 * in a SQLite file. A model is made first and handed to a coordinator, which then adds the one
 * store; a failed open yields null instead of a coordinator. The remaining helpers go round the
 * coordinator and run the sqlite3 command-line tool on the file itself, so a test can alter or
 * check rows without the object layer.
 */
#include "StoreTestModel.h"

#include "TestSupport.h"

using Type = AttributeDescription::Type;

namespace storetest {

// Relationships name their target and inverse by string, so Thing can point at Shelf, Tag and Loan
// before those entities are added. Each entity is filled in before the next addEntity call, so no
// returned reference is used after the model has grown.
std::shared_ptr<ManagedObjectModel> makeModel(const QString& version, int variant)
{
    auto model = std::make_shared<ManagedObjectModel>(version);
    EntityDescription& thing = model->addEntity(QStringLiteral("Thing"));
    thing.setAbstract(true);
    thing.addAttribute(QStringLiteral("uuidString"), Type::String).setIndexed(true);
    thing.addAttribute(QStringLiteral("title"), Type::String);
    thing.addAttribute(QStringLiteral("lastModificationDate"), Type::Date);
    thing.addAttribute(QStringLiteral("scratch"), Type::String).setTransient(true);
    thing.addRelationship(QStringLiteral("shelf"), QStringLiteral("Shelf"), false)
        .setInverseName(QStringLiteral("items"));
    thing.addRelationship(QStringLiteral("tags"), QStringLiteral("Tag"), true).setInverseName(QStringLiteral("things"));
    // Deleting a thing takes its loans along; a loan could not stay behind without one, since its
    // own "thing" is not optional.
    thing.addRelationship(QStringLiteral("loans"), QStringLiteral("Loan"), true)
        .setInverseName(QStringLiteral("thing"))
        .setDeleteRule(RelationshipDescription::DeleteRule::Cascade);

    EntityDescription& book = model->addEntity(QStringLiteral("Book"));
    book.setSuperentityName(QStringLiteral("Thing"));
    book.addAttribute(QStringLiteral("pages"), Type::Integer32);
    book.addAttribute(QStringLiteral("edition"), Type::Integer16);
    book.addAttribute(QStringLiteral("isbnCount"), Type::Integer64);
    book.addAttribute(QStringLiteral("price"), Type::Decimal);
    book.addAttribute(QStringLiteral("rating"), Type::Double);
    book.addAttribute(QStringLiteral("weight"), Type::Float);
    book.addAttribute(QStringLiteral("isRead"), Type::Boolean);
    book.addAttribute(QStringLiteral("published"), Type::Date);
    book.addAttribute(QStringLiteral("notes"), Type::Binary);
    book.addAttribute(QStringLiteral("size"), Type::Vector4);
    book.addAttribute(QStringLiteral("cover"), Type::Binary).setStoredSeparately(true);
    book.addAttribute(QStringLiteral("pagesCount"), Type::Integer32)
        .setUserInfo({{QStringLiteral("emptyIntValue"), 0}});
    // The variants are alternatives, not steps: 1 adds only "subtitle", 2 only "series", and other
    // values neither. Going from 1 to 2 therefore drops one attribute and gains another.
    if (variant == 1)
        book.addAttribute(QStringLiteral("subtitle"), Type::String);
    if (variant == 2)
        book.addAttribute(QStringLiteral("series"), Type::String);

    EntityDescription& movie = model->addEntity(QStringLiteral("Movie"));
    movie.setSuperentityName(QStringLiteral("Thing"));
    movie.addAttribute(QStringLiteral("runtime"), Type::Integer16);

    EntityDescription& shelf = model->addEntity(QStringLiteral("Shelf"));
    shelf.addAttribute(QStringLiteral("name"), Type::String).setOptional(false);
    shelf.addRelationship(QStringLiteral("items"), QStringLiteral("Thing"), true)
        .setInverseName(QStringLiteral("shelf"));
    // One-way references, with no inverse to follow back.
    shelf.addRelationship(QStringLiteral("featured"), QStringLiteral("Thing"), false);
    shelf.addRelationship(QStringLiteral("picks"), QStringLiteral("Thing"), true);

    EntityDescription& tag = model->addEntity(QStringLiteral("Tag"));
    tag.addAttribute(QStringLiteral("name"), Type::String);
    // The opposite rule to the loans: a tag still attached to things refuses deletion instead of
    // taking them with it.
    tag.addRelationship(QStringLiteral("things"), QStringLiteral("Thing"), true)
        .setInverseName(QStringLiteral("tags"))
        .setDeleteRule(RelationshipDescription::DeleteRule::Deny);

    EntityDescription& loan = model->addEntity(QStringLiteral("Loan"));
    loan.addAttribute(QStringLiteral("borrower"), Type::String);
    loan.addRelationship(QStringLiteral("thing"), QStringLiteral("Thing"), false)
        .setInverseName(QStringLiteral("loans"))
        .setOptional(false);
    // Comes last, once every entity named as a parent, target or inverse has been added.
    model->finish();
    return model;
}

// An empty path selects the in-memory store, any other the SQLite file at that path. On failure
// the new coordinator is destroyed on return, and the details are left to what addPersistentStore
// reports through error.
std::unique_ptr<PersistentStoreCoordinator> openStore(const QString& path, Error* error,
                                                      std::shared_ptr<ManagedObjectModel> model,
                                                      const PersistentStore::Options& options)
{
    // A caller that passes its own model can open an existing file with another variant.
    if (!model)
        model = makeModel();
    auto coordinator = std::make_unique<PersistentStoreCoordinator>(model);
    const PersistentStore::Type type = path.isEmpty() ? PersistentStore::Type::InMemory : PersistentStore::Type::Sqlite;
    if (!coordinator->addPersistentStore(type, path, options, error))
        return nullptr;
    return coordinator;
}

// Standard error is appended to the output, so a failing statement shows up as message text in the
// result. Trimming removes the final newline, which lets a single value be compared directly.
QString sqliteShell(const QString& path, const QString& sql)
{
    const testsupport::ProcessResult result =
        testsupport::run(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), path, sql});
    return QString::fromUtf8(result.standardOutput + result.standardError).trimmed();
}

// SQLite answers "ok" for a sound database and otherwise describes the problems it found.
QString integrityCheck(const QString& path)
{
    return sqliteShell(path, QStringLiteral("PRAGMA integrity_check;"));
}

}  // namespace storetest
