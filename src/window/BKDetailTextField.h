#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QVariant>

#include <functional>

class QCompleter;
class QStringListModel;

// The value of one detail row: plain text that wraps to the width the
// layout gives it and is as tall as its text, shown without a frame until
// the pane is being edited. The bound value is `objectValue`; the text is
// that value through the row's formatter. An edit is committed (and
// `objectValueEdited` emitted) when the field loses the focus or Return is
// pressed; text the formatter cannot read is refused and the shown value
// comes back.
class BKDetailTextField : public QPlainTextEdit {
    Q_OBJECT
    Q_PROPERTY(QVariant objectValue READ objectValue WRITE setObjectValue NOTIFY objectValueEdited)

public:
    enum class Format {
        Text,
        WholeNumber,  // digits only: no sign, no decimals
        Date,
        Minutes,
    };

    explicit BKDetailTextField(QWidget* parent = nullptr);
    ~BKDetailTextField() override;

    Format format() const { return format_; }
    void setFormat(Format format);
    // Return ends the edit; with a multi-line field Ctrl+Return starts a
    // new line instead.
    void setMultiLine(bool multiLine) { multiLine_ = multiLine; }

    QVariant objectValue() const { return objectValue_; }
    void setObjectValue(const QVariant& value);

    // The width the layout allows; the field takes it and the height of
    // its text at that width.
    int maximumFieldWidth() const { return maximumFieldWidth_; }
    void setMaximumFieldWidth(int width);
    void resizeFrameVerticallyToFit();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    void setEditable(bool editable);
    bool isEditable() const { return !isReadOnly(); }
    // Text as typed, without committing it.
    QString stringValueWithoutForcingValidationOfEditor() const { return toPlainText(); }

    // Completions for the text up to the cursor (empty: none).
    using CompletionSource = std::function<QStringList(const QString& partial)>;
    void setCompletionSource(CompletionSource source);
    QCompleter* completer() const { return completer_; }

    // Reads typed text as the formatter does; false (with the fault) when
    // it is refused.
    bool objectValueForString(const QString& text, QVariant* value, QString* error = nullptr) const;
    QString stringForObjectValue(const QVariant& value) const;
    // Typing that the format never accepts (a sign or a decimal point in a
    // whole number) is refused.
    bool isPartialStringValid(const QString& text) const;

    // Commits the typed text now; false when the formatter refused it.
    bool commitEditing();

signals:
    void objectValueEdited();
    void returnPressed();
    void doubleClicked();
    void heightChanged();
    void editingStarted();
    void editingEnded();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showValue();
    void textWasTyped();
    void complete();
    void insertCompletion(const QString& completion);

    QVariant objectValue_;
    Format format_ = Format::Text;
    bool multiLine_ = false;
    bool showing_ = false;
    bool dirty_ = false;
    int maximumFieldWidth_ = 0;
    QCompleter* completer_ = nullptr;
    QStringListModel* completions_ = nullptr;
    CompletionSource completionSource_;
};
