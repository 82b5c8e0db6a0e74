// Compiles the sample products (JSON lines with their covers) into the
// SQLite file the catalogue service carries:
//   ql-make-sample-database OUTPUT.sqlite sample-products.jsonl
// Every line must import; the build fails otherwise.

#include "ProductDatabase.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

// Builds the database under a temporary name and moves it to OUTPUT as the last step, so a failed
// import or preparation leaves an earlier output as it was. Exits with 2 for a wrong argument
// count and with 1 for a failure.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: ql-make-sample-database OUTPUT.sqlite PRODUCTS.jsonl\n");
        return 2;
    }
    const QString output = arguments.at(1);
    const QString partial = output + QStringLiteral(".part");
    // A partial file left by an interrupted run would otherwise be opened again with its old
    // contents.
    QFile::remove(partial);
    QString error;
    {
        // The enclosing block destroys the database object before the file is renamed below.
        catalogue::ProductDatabase database;
        catalogue::ImportReport report;
        if (!database.open(partial, &error) || !database.importFile(arguments.at(2), &report, &error)) {
            std::fprintf(stderr, "ql-make-sample-database: %s\n", qPrintable(error));
            return 1;
        }
        for (const catalogue::ImportProblem& problem : report.problems)
            std::fprintf(stderr, "%s:%d: %s\n", qPrintable(arguments.at(2)), problem.line, qPrintable(problem.message));
        // importFile() can succeed and still list bad lines, so the report decides too.
        if (!report.problems.isEmpty())
            return 1;
        if (!database.prepareForShipping(&error)) {
            std::fprintf(stderr, "ql-make-sample-database: %s\n", qPrintable(error));
            return 1;
        }
    }
    // QFile::rename() does not overwrite an existing file.
    QFile::remove(output);
    if (!QFile::rename(partial, output)) {
        std::fprintf(stderr, "ql-make-sample-database: cannot write %s\n", qPrintable(output));
        return 1;
    }
    return 0;
}
