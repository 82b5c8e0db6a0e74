#pragma once

#include <QString>

class QFormLayout;
class QLabel;
class QLineEdit;
class QWidget;

// Rows of the publishing panes' forms, each field named for assistive
// technology by its title, which its label shows with a colon.
namespace ConfigurationForm {

// Adds `field` in a row titled `title` ("Server" shows as "Server:").
void addRow(QFormLayout* form, QWidget* field, const QString& title);
// A text field in a row of its own.
QLineEdit* addLineEdit(QFormLayout* form, QWidget* parent, const QString& objectName, const QString& title);
// A line of explanation across the form.
QLabel* addNote(QFormLayout* form, QWidget* parent, const QString& objectName, const QString& text);
// The start of the note shown when the keyring keeps no passwords, naming
// the keyring's reason when it gave one (a keyring may run and still have
// nowhere to keep them).
QString keyringCannotKeepPasswords(const QString& reason);

}  // namespace ConfigurationForm
