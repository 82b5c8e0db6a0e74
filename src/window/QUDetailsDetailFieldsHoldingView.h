#pragma once

#include "BKDetailFieldsHoldingView.h"

#include <functional>

class QUMedia;

// The library's details pane: one fixed table of rows over the selected
// items, the gear menus of the labels (catalogue pages, reloading an item,
// its link, choosing a file for it) and the actions behind them.
class QUDetailsDetailFieldsHoldingView : public BKDetailFieldsHoldingView {
    Q_OBJECT

public:
    explicit QUDetailsDetailFieldsHoldingView(ArrayController* controller, QWidget* parent = nullptr);

    // The rows, in the order the pane shows them.
    static const QList<FieldSpec>& detailFieldTable();

    bool hasPopUpMenuForKeyPath(const QString& keyPath) const override;
    QMenu* popUpMenuForKeyPath(const QString& keyPath, QWidget* parent) override;
    QSet<QString> relevantKeys() const override;

    // A localized title with the catalogue's name for "%@" ("View on %@");
    // `fallback` is the text when the table has no entry.
    static QString titleWithHost(const char* key, const QString& host, const char* fallback = nullptr);
    // The catalogue's name for these items' stores.
    static QString displayHostnameForMedia(const QList<QUMedia*>& media);

    // The movie database's search for a person, the name as one query value.
    static QUrl movieDatabaseURLSearchingForPerson(const QString& name);

    // Gives each selected item of the user's library `url` as its link
    // (what choosing a file does once the file is chosen). False when no
    // item took it.
    bool setAssociatedURLOfSelectedMedia(const QUrl& url);
    // Asks for the file to link: a dialog over the window (replaceable, for
    // whoever cannot show one).
    using FileChooser = std::function<void(QWidget* parent, std::function<void(const QString& path)> chosen)>;
    void setFileChooser(FileChooser chooser) { fileChooser_ = std::move(chooser); }

signals:
    // Item values changed outside the fields (a menu's action): save.
    void mediaChangedByAction();

private:
    QList<QUMedia*> selectedMedia() const;
    bool selectedObjectsIncludeNonNullValueForAttributeKey(const QString& key) const;
    QString displayHostname() const;
    void lookupSelectedMedia(bool byASIN);
    void selectFile();

    FileChooser fileChooser_;
};
