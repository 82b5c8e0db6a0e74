#pragma once

#include <QLabel>
#include <QPointer>
#include <QTimer>

class Error;
class QLineEdit;

// A short message under the Number field: why a typed or scanned number
// was refused, or why its lookup found nothing. It floats over the window
// below the field, takes no clicks, and goes after a few seconds or when
// the user types into the field again. Screen readers are told the text
// as it shows.
class ScanFieldNotice : public QLabel {
    Q_OBJECT

public:
    static constexpr int ShownMilliseconds = 8000;

    ScanFieldNotice(QLineEdit* field, QWidget* window);

    void showMessage(const QString& message);
    QString message() const { return isVisible() ? text() : QString(); }

    // The plain words for a lookup of `number` that ended in `error`.
    static QString messageForFailedLookup(const QString& number, const Error& error);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QPointer<QLineEdit> field_;
    QTimer hideTimer_;
};
