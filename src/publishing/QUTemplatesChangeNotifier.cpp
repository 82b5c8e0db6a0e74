#include "QUTemplatesChangeNotifier.h"

#include <QCoreApplication>
#include <QThread>

QUTemplatesChangeNotifier* QUTemplatesChangeNotifier::shared()
{
    // Kept for the life of the process: listeners come and go with their
    // documents, the notifier does not.
    static QUTemplatesChangeNotifier* const notifier = [] {
        auto* made = new QUTemplatesChangeNotifier;
        if (QCoreApplication* application = QCoreApplication::instance())
            made->moveToThread(application->thread());
        return made;
    }();
    return notifier;
}
