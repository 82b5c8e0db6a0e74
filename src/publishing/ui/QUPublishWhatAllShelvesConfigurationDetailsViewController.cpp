/*
 * Gives the choice that publishes every shelf its localized name and its icon, the home folder of
 * the application's style.
 */
#include "QUPublishWhatAllShelvesConfigurationDetailsViewController.h"
#include "LocalizedStrings.h"

#include <QApplication>
#include <QStyle>

QString QUPublishWhatAllShelvesConfigurationDetailsViewController::label() const
{
    return QULocalizedString("Everything");
}

QIcon QUPublishWhatAllShelvesConfigurationDetailsViewController::image() const
{
    return QApplication::style()->standardIcon(QStyle::SP_DirHomeIcon);
}
