#pragma once

#include <QPointer>
#include <QWidget>

class BKDetailTextField;
class KeyPathBinding;
class QFormLayout;
class QLabel;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QUMediaArrayController;
class QUMedia;

// The Loan tab of the details pane: for the selected items' loan, the
// borrower with the friend's picture, the day it was lent (read only), the
// due date (a date field: the
// loan keeps its own rules for it and moves its calendar event along), the
// days before it a reminder goes, the notes, and "Check In". Several items
// whose loans differ show the multiple-values markers. Without a loan it
// says "Not lent" and how to lend.
class QULoanView : public QWidget {
    Q_OBJECT

public:
    // The reminder field's value while the shown loans' reminders differ;
    // never a loan's own.
    static constexpr int ReminderMarker = -1;

    QULoanView(QUMediaArrayController* controller, QWidget* parent = nullptr);
    ~QULoanView() override;

    // What the tab shows for the selection as it stands (also after a
    // change of a loan itself, which the item's bindings do not see).
    void refresh();
    bool showsLoan() const;

    QLabel* borrowerPicture() const { return picture_; }
    QLabel* borrowerName() const { return borrower_; }
    BKDetailTextField* lentDateField() const { return lentDate_; }
    BKDetailTextField* dueDateField() const { return dueDate_; }
    QSpinBox* reminderDaysField() const { return reminder_; }
    BKDetailTextField* notesField() const { return notes_; }
    QPushButton* checkInButton() const { return checkIn_; }
    QLabel* notLentLabel() const { return notLent_; }

signals:
    void checkInRequested();
    // An edit of the loan was set on the selected items.
    void loanEdited();

private:
    QList<QUMedia*> selectedMedia() const;
    // A row of `form` showing the loan's date `key` (typed in when
    // `editable`), labelled and named `title`; its binding is the last.
    BKDetailTextField* addDateRow(QFormLayout* form, QWidget* page, const QString& objectName, const QString& title,
                                  const QString& key, bool editable);

    QPointer<QUMediaArrayController> controller_;
    QStackedWidget* pages_ = nullptr;
    QLabel* picture_ = nullptr;
    QLabel* borrower_ = nullptr;
    BKDetailTextField* lentDate_ = nullptr;
    BKDetailTextField* dueDate_ = nullptr;
    QSpinBox* reminder_ = nullptr;
    BKDetailTextField* notes_ = nullptr;
    QPushButton* checkIn_ = nullptr;
    QLabel* notLent_ = nullptr;
    QLabel* howToLend_ = nullptr;
    QList<KeyPathBinding*> bindings_;
    KeyPathBinding* reminderBinding_ = nullptr;
};
