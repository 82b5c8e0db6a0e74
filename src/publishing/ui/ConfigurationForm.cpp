/*
 * Builds labelled rows and full-width notes in a QFormLayout, and words the message about an
 * unusable keyring. addLineEdit() hands its new field to addRow(), so text fields get the same
 * label, buddy and accessible name as other widgets.
 */
#include "ConfigurationForm.h"

#include "LocalizedStrings.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace ConfigurationForm {

void addRow(QFormLayout* form, QWidget* field, const QString& title)
{
    auto* label = new QLabel(LocalizedStrings::stringWithFormat(QULocalizedString("%@:"), {title}), field->parentWidget());
    // With a buddy set, a shortcut letter marked by & in the title moves the focus to the field.
    label->setBuddy(field);
    field->setAccessibleName(title);
    form->addRow(label, field);
}

QLineEdit* addLineEdit(QFormLayout* form, QWidget* parent, const QString& objectName, const QString& title)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    addRow(form, field, title);
    return field;
}

QLabel* addNote(QFormLayout* form, QWidget* parent, const QString& objectName, const QString& text)
{
    auto* note = new QLabel(text, parent);
    note->setObjectName(objectName);
    note->setWordWrap(true);
    // A row of one widget spans both columns.
    form->addRow(note);
    return note;
}

QString keyringCannotKeepPasswords(const QString& reason)
{
    if (reason.isEmpty())
        return QULocalizedString("There is no keyring on this desktop");
    return QULocalizedString("The keyring cannot keep passwords (%1)").arg(reason);
}

}  // namespace ConfigurationForm
