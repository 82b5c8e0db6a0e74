#pragma once

#include "QUSheetWindowController.h"

#include <QVariantList>

#include <memory>

namespace Ui {
class QUPreferencesPanes;
}

// The preferences, a sheet on the library window with one pane per
// concern: the catalogue, how items are shown, speech, the calendar, the
// scanners and updates. Every control is bound to its setting, so a
// change takes effect at once and is kept for the next start.
class QUPreferencesSheetController : public QUSheetWindowController {
    Q_OBJECT

public:
    static inline const QString CatalogueIdentifier = QStringLiteral("catalogue");
    static inline const QString DisplayIdentifier = QStringLiteral("display");
    static inline const QString SpeechIdentifier = QStringLiteral("speech");
    static inline const QString CalendarIdentifier = QStringLiteral("calendar");
    static inline const QString ScannersIdentifier = QStringLiteral("scanners");
    static inline const QString UpdatesIdentifier = QStringLiteral("updates");
    static inline const QString SharingIdentifier = QStringLiteral("sharing");

    // `countries`: the catalogue stores as the application delegate lists
    // them ("countryName" and "countryCode").
    QUPreferencesSheetController(LibraryDocument* document, QWidget* window, const QVariantList& countries);
    ~QUPreferencesSheetController() override;

    QStringList toolbarSelectableItemIdentifiers() const override;
    QAction* toolbarItemForItemIdentifier(const QString& identifier) override;

    // Ends the sheet; the settings are written to disk.
    void closePreferencesPanel();

private:
    void bindControls(const QVariantList& countries);

    std::unique_ptr<Ui::QUPreferencesPanes> panes_;
};
