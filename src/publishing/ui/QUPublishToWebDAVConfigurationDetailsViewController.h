#pragma once

#include "QUPublishToAbstractConfigurationDetailsViewController.h"

#include <QPointer>

class QLineEdit;
class QUWebDAVPublisher;

// The WebDAV Folder choice of "Publish To": the folder's address on a
// WebDAV server (Nextcloud, ownCloud, Apache...), the user and the
// password, kept in the keyring and never shown. It needs attention while
// the address is not a web address.
class QUPublishToWebDAVConfigurationDetailsViewController : public QUPublishToAbstractConfigurationDetailsViewController {
    Q_OBJECT
public:
    QUPublishToWebDAVConfigurationDetailsViewController(QUAbstractPickAndConfigureViewController* picker,
                                                        QUWebDAVPublisher* publisher);

    QUWebDAVPublisher* publisher() const;
    QIcon image() const override;

protected:
    QWidget* makeView() override;
    void storeEdits() override;

private:
    void showPasswordState();

    QPointer<QWidget> view_;
    QLineEdit* folderURL_ = nullptr;
    QLineEdit* account_ = nullptr;
    QLineEdit* password_ = nullptr;
    bool showing_ = false;
};
