/*
 * Shows the loan of the selected items on one of two stacked pages: the borrower with editable
 * loan fields, or a note that nothing is lent. The constructor builds both pages and ties each
 * loan field to the controller by a KeyPathBinding, which it keeps in bindings_. From then on
 * refresh() decides: it reads the selection, picks the page, has the bindings read again and fills
 * in the borrower, who has no binding. Selection signals of the controller call refresh(). Edits
 * and the check-in click go out as signals, so the work on the loan itself is left to whoever
 * connects to them.
 */
#include "QULoanView.h"

#include "BKDetailTextField.h"
#include "KeyPathBinding.h"
#include "LocalizedStrings.h"
#include "QUShelf.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "QUMediaArrayController.h"

#include <QFormLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The controller's objects are items, not loans, so a loan's attribute is reached through the
// item: the prefix goes before each attribute key bound here.
const QString LoanPrefix = QStringLiteral("loan.");

// The shared placeholders of the tab's bound fields.
void setMarkers(KeyPathBinding* binding, const QVariant& multiple, const QVariant& none)
{
    // One value stands for three cases: no selection, not applicable and null. A field that wants
    // another text for one of them sets it after this call, or it is overwritten here.
    binding->setMultipleValuesPlaceholder(multiple);
    binding->setNoSelectionPlaceholder(none);
    binding->setNotApplicablePlaceholder(none);
    binding->setNullPlaceholder(none);
}

}  // namespace

QULoanView::QULoanView(QUMediaArrayController* controller, QWidget* parent) : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("loanView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    pages_ = new QStackedWidget(this);
    column->addWidget(pages_);

    // Lent.
    auto* lent = new QWidget(pages_);
    auto* lentColumn = new QVBoxLayout(lent);
    lentColumn->setContentsMargins(0, 0, 0, 0);
    auto* who = new QHBoxLayout;
    picture_ = new QLabel(lent);
    picture_->setObjectName(QStringLiteral("borrowerPicture"));
    picture_->setAccessibleName(QULocalizedString("Borrower's Picture"));
    picture_->setFixedSize(48, 48);
    picture_->setScaledContents(true);
    who->addWidget(picture_);
    borrower_ = new QLabel(lent);
    borrower_->setObjectName(QStringLiteral("borrowerName"));
    borrower_->setAccessibleName(QULocalizedString("Borrower"));
    QFont bold = borrower_->font();
    bold.setBold(true);
    borrower_->setFont(bold);
    borrower_->setWordWrap(true);
    who->addWidget(borrower_, 1);
    lentColumn->addLayout(who);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    const QString multiple = QULocalizedString("Multiple Values");
    // When the item went out: shown, never edited. Loans from before the
    // library kept it, and those read from older libraries, have none.
    lentDate_ = addDateRow(form, lent, QStringLiteral("lentDateField"), QULocalizedString("Lent Date"),
                           QULoanLentDateAttributeKey, false);
    // last() is the binding addDateRow() has just appended, so this line must come before another
    // row is added. It replaces the empty null marker, so that a loan without a lent date reads
    // "Unknown".
    bindings_.last()->setNullPlaceholder(QULocalizedString("Unknown"));
    dueDate_ = addDateRow(form, lent, QStringLiteral("dueDateField"), QULocalizedString("Due Date"),
                          QULoanDueDateAttributeKey, true);

    reminder_ = new QSpinBox(lent);
    reminder_->setObjectName(QStringLiteral("reminderDaysField"));
    // The field steps down to ReminderMarker, shown as the multiple-values
    // marker, only while the shown loans' reminders differ (refresh()).
    reminder_->setRange(0, 365);
    reminder_->setSuffix(QULocalizedString(" days before"));
    reminderBinding_ = new KeyPathBinding(reminder_, "value", controller,
                                          LoanPrefix + QULoanRemindBeforeDaysAttributeKey, reminder_);
    bindings_.append(reminderBinding_);
    // A spin box holds only whole numbers, so its markers are numbers too: -1 for differing
    // reminders, 0 for none. The range set above begins at 0 and would clamp -1 to 0, which is why
    // refresh() lowers the minimum before the binding runs.
    setMarkers(reminderBinding_, ReminderMarker, 0);
    auto* reminderLabel = new QLabel(QULocalizedString("Reminder:"), lent);
    reminderLabel->setBuddy(reminder_);
    reminder_->setAccessibleName(QULocalizedString("Reminder"));
    form->addRow(reminderLabel, reminder_);

    notes_ = new BKDetailTextField(lent);
    notes_->setObjectName(QStringLiteral("loanNotesField"));
    notes_->setMultiLine(true);
    notes_->setEditable(true);
    notes_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // No layout has run yet, so the height is taken for an assumed width of 200 pixels; the notes
    // get at least three times that.
    notes_->setMinimumHeight(notes_->heightForWidth(200) * 3);
    auto* notesBinding =
        new KeyPathBinding(notes_, "objectValue", controller, LoanPrefix + QULoanNotesAttributeKey, notes_);
    bindings_.append(notesBinding);
    // This clears the multiple-values marker as well, so the text for it has to be set afterwards.
    setMarkers(notesBinding, {}, {});
    notesBinding->setPlaceholderProperty("placeholderText");
    notesBinding->setMultipleValuesPlaceholder(multiple);
    auto* notesLabel = new QLabel(QULocalizedString("Notes:"), lent);
    notesLabel->setBuddy(notes_);
    notes_->setAccessibleName(QULocalizedString("Notes"));
    form->addRow(notesLabel, notes_);
    lentColumn->addLayout(form, 1);

    checkIn_ = new QPushButton(QULocalizedString("Check In"), lent);
    checkIn_->setObjectName(QStringLiteral("checkInButton"));
    checkIn_->setAccessibleName(QULocalizedString("Check In"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(checkIn_);
    lentColumn->addLayout(buttons);
    connect(checkIn_, &QPushButton::clicked, this, &QULoanView::checkInRequested);
    connect(dueDate_, &BKDetailTextField::objectValueEdited, this, &QULoanView::loanEdited);
    connect(notes_, &BKDetailTextField::objectValueEdited, this, &QULoanView::loanEdited);
    // QSpinBox sends editingFinished on Return or when the focus leaves, not at each step, and
    // also when the number is unchanged. A receiver of loanEdited can't take it as proof of a
    // change.
    connect(reminder_, &QSpinBox::editingFinished, this, &QULoanView::loanEdited);
    // This page must be added first: showsLoan() and refresh() know it by index 0 and the "Not
    // lent" page by index 1.
    pages_->addWidget(lent);

    // Not lent.
    auto* notLentPage = new QWidget(pages_);
    auto* notLentColumn = new QVBoxLayout(notLentPage);
    notLent_ = new QLabel(QULocalizedString("Not lent"), notLentPage);
    notLent_->setObjectName(QStringLiteral("notLentLabel"));
    notLent_->setFont(bold);
    notLent_->setAlignment(Qt::AlignCenter);
    howToLend_ = new QLabel(
        QULocalizedString("To lend an item, drag it onto a friend in the source list."), notLentPage);
    howToLend_->setObjectName(QStringLiteral("howToLendLabel"));
    howToLend_->setWordWrap(true);
    howToLend_->setAlignment(Qt::AlignCenter);
    notLentColumn->addStretch(1);
    notLentColumn->addWidget(notLent_);
    notLentColumn->addWidget(howToLend_);
    notLentColumn->addStretch(2);
    pages_->addWidget(notLentPage);

    // Without a controller nothing is connected, and the refresh() below finds no items and shows
    // the "Not lent" page.
    if (controller) {
        connect(controller, &ArrayController::selectionChanged, this, &QULoanView::refresh);
        connect(controller, &ArrayController::selectedObjectsChanged, this, &QULoanView::refresh);
    }
    refresh();
}

QULoanView::~QULoanView() = default;

BKDetailTextField* QULoanView::addDateRow(QFormLayout* form, QWidget* page, const QString& objectName,
                                          const QString& title, const QString& key, bool editable)
{
    auto* field = new BKDetailTextField(page);
    field->setObjectName(objectName);
    field->setFormat(BKDetailTextField::Format::Date);
    field->setEditable(editable);
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    field->setFixedHeight(field->heightForWidth(200));
    auto* binding = new KeyPathBinding(field, "objectValue", controller_, LoanPrefix + key, field);
    bindings_.append(binding);
    setMarkers(binding, {}, {});
    binding->setPlaceholderProperty("placeholderText");
    binding->setMultipleValuesPlaceholder(QULocalizedString("Multiple Values"));
    auto* label = new QLabel(title + QLatin1Char(':'), page);
    label->setBuddy(field);
    field->setAccessibleName(title);
    form->addRow(label, field);
    return field;
}

// Answers the selected objects that are items, in selection order, and passes over others.
// controller_ is a QPointer, so once the controller is destroyed the list is simply empty.
QList<QUMedia*> QULoanView::selectedMedia() const
{
    QList<QUMedia*> media;
    if (!controller_)
        return media;
    for (ManagedObject* object : controller_->selectedObjects()) {
        if (auto* medium = dynamic_cast<QUMedia*>(object))
            media.append(medium);
    }
    return media;
}

bool QULoanView::showsLoan() const
{
    return pages_->currentIndex() == 0;
}

void QULoanView::refresh()
{
    const QList<QUMedia*> media = selectedMedia();
    QList<QUShelf*> borrowers;
    bool anyLoan = false;
    for (QUMedia* medium : media) {
        auto* loan = dynamic_cast<QULoan*>(medium->loan());
        anyLoan = anyLoan || loan;
        // A friend, or the user's own library for an item borrowed.
        auto* borrower = loan ? dynamic_cast<QUShelf*>(loan->borrower()) : nullptr;
        // A null borrower is kept as an entry of its own, which makes a mixed selection count as
        // several. Three items lent to one friend give one entry; one lent item and one not lent
        // give two, and the multiple-values text is shown.
        if (!borrowers.contains(borrower))
            borrowers.append(borrower);
    }
    pages_->setCurrentIndex(anyLoan ? 0 : 1);
    if (!anyLoan)
        return;
    // The marker value must be in range before the binding may show it;
    // changing the range is no edit of the loans.
    {
        // QSpinBox shows its special text in place of the number when the value equals the
        // minimum, so with a minimum of -1 the marker reads "Multiple Values".
        const QSignalBlocker quiet(reminder_);
        reminder_->setMinimum(ReminderMarker);
        reminder_->setSpecialValueText(QULocalizedString("Multiple Values"));
    }
    for (KeyPathBinding* binding : std::as_const(bindings_)) {
        // A field being typed into keeps its text.
        if (auto* field = qobject_cast<BKDetailTextField*>(binding->target()); field && field->hasFocus())
            continue;
        binding->refresh();
    }
    // One reminder shown: stepping down stops at no days (or at what an
    // older library stored), never on the marker, which would be stored as
    // a reminder the day after the due date and read as "Multiple Values".
    if (reminderBinding_->marker() != KeyPathBinding::Marker::MultipleValues) {
        // This has to follow the bindings' refresh, as it reads the new marker and value. The
        // special text must go, or a reminder of 0 days, now the minimum, would read "Multiple
        // Values". A value of 7 gives the minimum 0; a stored -1 gives -1, so raising the bound
        // doesn't change the number shown.
        const QSignalBlocker quiet(reminder_);
        reminder_->setSpecialValueText(QString());
        reminder_->setMinimum(std::min(0, reminder_->value()));
    }
    // One borrower: the name and picture; several: the marker.
    if (borrowers.size() == 1 && borrowers.first()) {
        QUShelf* borrower = borrowers.first();
        borrower_->setText(borrower->name());
        picture_->setPixmap(QPixmap::fromImage(borrower->icon()));
    } else {
        borrower_->setText(QULocalizedString("Multiple Values"));
        picture_->clear();
    }
    checkIn_->setEnabled(true);
}
