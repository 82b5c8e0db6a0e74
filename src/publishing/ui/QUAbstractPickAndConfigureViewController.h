#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QToolButton;
class QUAbstractConfigurationDetailsViewController;
class QUSheetWindowController;

// One row of the publishing settings sheet: a label, a row of large
// picture buttons of which the user picks one, and under it the details
// of the chosen one. Picking a choice that needs attention opens its
// details at once; pressing the chosen one again opens them, and once
// more closes them. Subclasses give the label, the choices and what
// choosing means.
class QUAbstractPickAndConfigureViewController : public QWidget {
    Q_OBJECT
public:
    explicit QUAbstractPickAndConfigureViewController(QUSheetWindowController* windowController,
                                                      QWidget* parent = nullptr);
    ~QUAbstractPickAndConfigureViewController() override;

    QUSheetWindowController* windowController() const { return windowController_; }

    virtual QString label() const;
    virtual QString chosenIdentifier() const { return {}; }
    // Subclasses store the choice, then call the base, which lays out.
    virtual void setChosenIdentifier(const QString& identifier);
    // Subclasses make their choices; the base makes none.
    virtual void resetConfigurationDetailsViewControllers() { }

    QList<QUAbstractConfigurationDetailsViewController*> configurationDetailsViewControllers() const
    {
        return panes_;
    }
    // Replaces the choices; the same ones in the same order change nothing.
    void setConfigurationDetailsViewControllers(const QList<QUAbstractConfigurationDetailsViewController*>& panes);
    QUAbstractConfigurationDetailsViewController* chosenConfigurationDetailsViewController() const;
    bool userHasChosen() const { return chosenConfigurationDetailsViewController() != nullptr; }

    bool userIsConfiguringDetails() const { return configuring_; }
    void setUserIsConfiguringDetails(bool configuring);
    // The button of a choice was pressed.
    void itemWasPressed(QUAbstractConfigurationDetailsViewController* pane);
    // The button of a choice (for tests and accessibility).
    QToolButton* buttonForPane(const QUAbstractConfigurationDetailsViewController* pane) const;

    // Builds the choices; the sheet calls it once the row is in place.
    void awakeFromNib();
    // Takes the row apart; once only, before it is freed.
    virtual void tearDown();
    bool isTornDown() const { return tornDown_; }

signals:
    void chosenIdentifierChanged();
    void userIsConfiguringDetailsChanged(bool configuring);

protected:
    // Lays the buttons and the details out again.
    void layoutItems();

private:
    void rebuildButtons();

    QPointer<QUSheetWindowController> windowController_;
    QLabel* label_ = nullptr;
    QWidget* optionsDisplayView_ = nullptr;
    QHBoxLayout* optionsLayout_ = nullptr;
    QWidget* configurationDetailsHoldingBox_ = nullptr;
    QList<QUAbstractConfigurationDetailsViewController*> panes_;
    QList<QToolButton*> buttons_;
    QPointer<QWidget> shownDetails_;
    bool configuring_ = false;
    bool tornDown_ = false;
};
