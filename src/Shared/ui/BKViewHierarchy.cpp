/*
 * Reparents widgets behind a loop check: addSubview asks isDescendantOf whether the new parent
 * lies inside the child, and only then calls setParent. With a null argument both functions answer
 * false, and addSubview logs nothing.
 */
#include "BKViewHierarchy.h"

#include "SharedLogging.h"

#include <QDebug>
#include <QWidget>

namespace BKViewHierarchy {

bool isDescendantOf(const QWidget* widget, const QWidget* ancestor)
{
    for (const QWidget* walk = widget; walk; walk = walk->parentWidget()) {
        if (walk == ancestor)
            return true;
    }
    return false;
}

bool addSubview(QWidget* parent, QWidget* child)
{
    if (!parent || !child)
        return false;
    // With B inside A, addSubview(B, A) walks up from B, meets A and refuses. A widget put into
    // itself matches on the first step.
    if (isDescendantOf(parent, child)) {
        qCWarning(lcShared).noquote() << "Refused to put" << child->metaObject()->className() << child->objectName()
                                      << "inside" << parent->metaObject()->className() << parent->objectName()
                                      << "(it lies inside the other already): the widgets would form a loop";
        return false;
    }
    if (child->parentWidget() != parent) {
        const bool shown = !child->isHidden();
        child->setParent(parent);
        // A widget given a new parent is hidden; it keeps showing.
        if (shown)
            child->show();
    }
    return true;
}

}  // namespace BKViewHierarchy
