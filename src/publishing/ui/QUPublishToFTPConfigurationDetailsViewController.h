#pragma once

#include "FtpSite.h"
#include "QUPublishToAbstractConfigurationDetailsViewController.h"

#include <QPointer>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QUFTPPublisher;

// The FTP Site choice of "Publish To": the site pop-up (the sites of the
// keyring and of the user's FTP program), Add Site and Remove Site, and the
// chosen site's fields: name, server, port, security (plain FTP, explicit
// or implicit TLS), passive mode, user, password (kept in the keyring and
// never shown), folder and web address. What is typed is stored a moment
// later, and when the sheet closes. It needs attention while no site with
// a server is chosen.
class QUPublishToFTPConfigurationDetailsViewController : public QUPublishToAbstractConfigurationDetailsViewController {
    Q_OBJECT
public:
    QUPublishToFTPConfigurationDetailsViewController(QUAbstractPickAndConfigureViewController* picker,
                                                     QUFTPPublisher* publisher);

    QUFTPPublisher* publisher() const;
    QIcon image() const override;

protected:
    QWidget* makeView() override;
    void storeEdits() override;

private:
    // Fills the pop-up and the fields from the publisher's list and choice.
    void showSites();
    void showSite(const std::optional<FtpSite>& site);
    // The password field's placeholder and the note for a site the keyring
    // refused.
    void showPasswordState(const std::optional<FtpSite>& site);
    // The fields as a site, on top of the chosen one.
    FtpSite editedSite(const FtpSite& chosen) const;

    QPointer<QWidget> view_;
    QComboBox* sites_ = nullptr;
    QPushButton* remove_ = nullptr;
    QWidget* fields_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* server_ = nullptr;
    QSpinBox* port_ = nullptr;
    QComboBox* security_ = nullptr;
    QCheckBox* passive_ = nullptr;
    QCheckBox* trusted_ = nullptr;
    QLineEdit* account_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* path_ = nullptr;
    QLineEdit* viewingURL_ = nullptr;
    QLabel* refusedNote_ = nullptr;
    // While the fields are filled from the site, their changes are not edits.
    bool showing_ = false;
    bool edited_ = false;
};
