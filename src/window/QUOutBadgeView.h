#pragma once

#include <QDate>
#include <QDateTime>
#include <QPointer>
#include <QVariant>
#include <QWidget>

class ArrayController;
class KeyPathBinding;

// The ribbon across the corner of the details pane that marks a lent
// item: a yellow-orange "Out" band, or a red "Late!" one once the due day
// has passed. It never takes clicks. Its due date is bound to the shown
// item's loan; no date, or no single item, draws nothing.
class QUOutBadgeView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QVariant dueDate READ dueDate WRITE setDueDate)

public:
    static constexpr int BandHeight = 20;

    explicit QUOutBadgeView(QWidget* parent = nullptr);
    ~QUOutBadgeView() override;

    QVariant dueDate() const { return dueDate_; }
    // A date (or date and time); anything else shows no band.
    void setDueDate(const QVariant& dueDate);

    // Follows `keyPath` of the controller's selection ("loan.dueDate").
    void bindDueDate(ArrayController* controller, const QString& keyPath);
    void unbindDueDate();
    // Reads the bound due date again (a loan changed by itself).
    void refreshDueDate();

    // Whether the due day (in local time) is before `today`.
    static bool isLate(const QVariant& dueDate, const QDate& today = QDate::currentDate());
    // The band's text: "Late!" when late, else "Out"; empty without a date.
    QString bandText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QDate dayOf(const QVariant& value);

    QVariant dueDate_;
    QPointer<KeyPathBinding> binding_;
};
