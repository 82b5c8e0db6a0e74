#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class QTimer;
class QUAbstractPickAndConfigureViewController;

// One choice of a pick-and-configure row: its identifier, label, picture,
// whether it needs the user's attention, and the view of its details (none
// for a choice without details).
class QUAbstractConfigurationDetailsViewController : public QObject {
    Q_OBJECT
public:
    QUAbstractConfigurationDetailsViewController(QUAbstractPickAndConfigureViewController* picker,
                                                 QObject* representedObject);
    ~QUAbstractConfigurationDetailsViewController() override;

    QUAbstractPickAndConfigureViewController* pickAndConfigureViewController() const { return picker_; }
    QObject* representedObject() const { return representedObject_; }

    virtual QString identifier() const = 0;
    virtual QString label() const = 0;
    virtual QIcon image() const { return {}; }
    virtual bool hasWarnings() const { return false; }
    virtual bool hasDetailsToInspect() const { return true; }
    // Why the choice cannot be made now; the row shows it disabled with
    // this as its description. Empty when it can.
    virtual QString disabledReason() const { return {}; }
    // Its identifier is the row's chosen one.
    bool isChosen() const;

    // The details, made when first asked for; null without details.
    QWidget* view();

    // Stores what was typed in the details and not stored yet; the sheet
    // asks before it closes or publishes.
    void commitEditing();

    // Drops the represented object and the row; once only.
    virtual void tearDown();
    bool isTornDown() const { return tornDown_; }

signals:
    // The warnings, label or picture changed.
    void appearanceChanged();

protected:
    virtual QWidget* makeView() { return nullptr; }
    // Stores the fields of the details; called by commitEditing().
    virtual void storeEdits() { }
    // Stores the fields a moment after the last change: typing a word
    // writes once, not once a letter.
    void scheduleCommit();

private:
    QPointer<QUAbstractPickAndConfigureViewController> picker_;
    QPointer<QObject> representedObject_;
    QPointer<QWidget> view_;
    QTimer* commitTimer_ = nullptr;
    bool tornDown_ = false;
};
