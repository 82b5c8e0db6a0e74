#pragma once

#include <QWidget>

#include <array>

// The four fields in which the user types the code a phone shows while it
// waits to be paired. Digits typed or pasted fill the field being edited
// and move on; other characters are refused. Each time all four fields
// hold a digit, codeEntered() gives the code, first field first. The arrow
// keys, Home, End, Page Up and Page Down move between fields, Backspace
// and Delete empty them, a click picks the field under the pointer.
// Assistive technology reads it as an editable text holding the digits.
class QUDevicePairingFourDigitInputCodeView : public QWidget
{
    Q_OBJECT
public:
    explicit QUDevicePairingFourDigitInputCodeView(QWidget* parent = nullptr);

    static constexpr int FieldCount = 4;

    // The digits typed so far, a space for an empty field.
    QString text() const;
    int editingDigitIndex() const { return m_editing; }

    void clear();
    // Each digit of `text` in turn, as if typed; other characters ignored.
    void insertText(const QString& text);

    QSize sizeHint() const override;

signals:
    void codeEntered(const QString& code);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    static constexpr int Empty = 10;
    void moveTo(int index);
    void moveBy(int step);
    void emptyAfterMoving(int step);
    void changed();

    std::array<int, FieldCount> m_digits{Empty, Empty, Empty, Empty};
    int m_editing = 0;
};
