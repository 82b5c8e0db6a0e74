#pragma once

class QWidget;

// Moving widgets between parents without ever making a loop: a widget
// put inside itself or one of its own descendants would hang every walk of
// the window's widgets.
namespace BKViewHierarchy {

// Whether `widget` is `ancestor` or lies somewhere inside it.
bool isDescendantOf(const QWidget* widget, const QWidget* ancestor);

// Makes `child` a child of `parent`, unless that would make a loop (the
// parent is the child or lies inside it): then nothing changes and the
// refusal is logged. Answers whether the child is now the parent's.
bool addSubview(QWidget* parent, QWidget* child);

}  // namespace BKViewHierarchy
