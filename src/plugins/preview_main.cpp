// quindle-library-2-preview INPUT OUTPUT.png|OUTPUT.pdf: the preview card of
// the item behind a metadata file.

#include "PreviewCard.h"
#include "ProgramSupport.h"

#include <QGuiApplication>

namespace {

const QString Program = QStringLiteral("quindle-library-2-preview");

}  // namespace

int main(int argc, char** argv)
{
    return ProgramSupport::guardedMain(Program, [&] {
        // Comes before the application object because Qt chooses its platform plug-in while that
        // is constructed.
        ProgramSupport::drawOffscreen();
        QGuiApplication application(argc, argv);
        // Taken from Qt rather than argv, after Qt has removed the options it handles itself;
        // mid(1) drops the program's name.
        const QStringList arguments = QCoreApplication::arguments().mid(1);
        if (arguments.size() != 2) {
            ProgramSupport::complain(Program, QStringLiteral("usage: quindle-library-2-preview INPUT OUTPUT.png|OUTPUT.pdf"));
            // Wrong usage has its own status, distinct from the 1 of a card that failed.
            return 64;
        }
        Error error;
        if (!PreviewCard::generate(arguments.at(0), arguments.at(1), &error)) {
            ProgramSupport::complain(Program, arguments.at(0) + QStringLiteral(": ") + error.plainDescription());
            return 1;
        }
        return 0;
    });
}
