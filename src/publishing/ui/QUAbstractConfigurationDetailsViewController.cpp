#include "QUAbstractConfigurationDetailsViewController.h"

#include "QUAbstractPickAndConfigureViewController.h"

QUAbstractConfigurationDetailsViewController::QUAbstractConfigurationDetailsViewController(
    QUAbstractPickAndConfigureViewController* picker, QObject* representedObject)
    : QObject(picker), picker_(picker), representedObject_(representedObject)
{
}

QUAbstractConfigurationDetailsViewController::~QUAbstractConfigurationDetailsViewController()
{
    delete view_;
}

bool QUAbstractConfigurationDetailsViewController::isChosen() const
{
    return picker_ && picker_->chosenIdentifier() == identifier();
}

QWidget* QUAbstractConfigurationDetailsViewController::view()
{
    if (!view_ && hasDetailsToInspect() && !tornDown_)
        view_ = makeView();
    return view_;
}

void QUAbstractConfigurationDetailsViewController::tearDown()
{
    if (tornDown_)
        return;
    tornDown_ = true;
    representedObject_ = nullptr;
    picker_ = nullptr;
}
