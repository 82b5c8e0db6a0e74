#pragma once

#include <QObject>
#include <QString>

// Tells everyone who shows a list of templates (every open document's
// pickers, the print panel's style menu) that a kind's list is about to
// change and has changed, because one of its folders changed on disk. Any
// number of listeners connect; the signals come on the main thread.
class QUTemplatesChangeNotifier : public QObject {
    Q_OBJECT
public:
    // The one notifier of the process, living on the main thread.
    static QUTemplatesChangeNotifier* shared();

signals:
    // `className` names the kind (QUAbstractTemplate::Kind::className).
    void templatesWillChange(const QString& className);
    void templatesDidChange(const QString& className);

private:
    QUTemplatesChangeNotifier() = default;
};
