#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>

class LibraryDocument;

namespace Ui {
class QUFirstLaunchImportOptionsSheet;
}

// The sheet a brand-new library without an older library to bring in
// starts with: an empty library or the sample library. Whatever the
// choice, the user's default friends are added and the answer is recorded,
// so a later new library does not ask again.
class QUFirstLaunchImportOptionsSheetWindowController : public QDialog {
    Q_OBJECT
    Q_PROPERTY(int firstLaunchImportOption READ firstLaunchImportOption WRITE setFirstLaunchImportOption)
public:
    // Shows the sheet window-modal on `window` and returns at once; the
    // sheet deletes itself when it ends. Null without a document.
    static QUFirstLaunchImportOptionsSheetWindowController* runModalSheetForLibraryDocument(LibraryDocument* document,
                                                                                            QWidget* window);
    // What a brand-new library gets when the user answered the choice
    // before: it starts empty, with the default friends.
    static void startEmptyWithoutAsking(LibraryDocument* document);

    ~QUFirstLaunchImportOptionsSheetWindowController() override;

    int firstLaunchImportOption() const;
    void setFirstLaunchImportOption(int option);

    // The sheet's button: ends it with return code 1.
    void ok();

private:
    QUFirstLaunchImportOptionsSheetWindowController(LibraryDocument* document, QWidget* window);
    void sheetDidEnd();
    void loadSampleLibrary();

    QPointer<LibraryDocument> libraryDocument_;
    std::unique_ptr<Ui::QUFirstLaunchImportOptionsSheet> ui_;
};
