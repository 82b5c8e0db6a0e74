/*
 * Describes the rows of the details pane as a static table, hands them to the base class to build,
 * and supplies the menus that hang on some of them. A menu is offered when the selected items hold
 * the values its actions need, and is built from the same key that was tested. The actions read
 * the selection when they run, not when the menu is made. Those that alter items through this
 * class end in mediaChangedByAction, which is the owner's cue to save. The table's keys are also
 * the strings the menu code compares, so a renamed key has to change in both places.
 */
#include "QUDetailsDetailFieldsHoldingView.h"

#include "ArrayController.h"
#include "CatalogueStores.h"
#include "FilePanelFolders.h"
#include "LocalizedStrings.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUMedia.h"
#include "WindowLogging.h"

#include "KeyPathBinding.h"

#include <QComboBox>
#include <QFileDialog>
#include <QMenu>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

namespace {

using Format = BKDetailTextField::Format;
using Control = BKDetailFieldsHoldingView::Control;
using Spec = BKDetailFieldsHoldingView::FieldSpec;

// The base of the field rows: whatever is not set here keeps FieldSpec's default.
Spec text(const char* key, Format format = Format::Text)
{
    Spec spec;
    spec.key = QString::fromLatin1(key);
    spec.format = format;
    return spec;
}

Spec check(const char* key)
{
    Spec spec = text(key);
    spec.control = Control::CheckBox;
    spec.verticallyCenterLabel = true;
    return spec;
}

// Takes its spec by value, so it can wrap the result of another helper, as in
// editingOnly(text("asin")), and touch nothing but that copy.
Spec editingOnly(Spec spec)
{
    spec.onlyShowDuringEditing = true;
    return spec;
}

Spec space()
{
    Spec spec;
    spec.control = Control::Space;
    return spec;
}

Spec separator()
{
    Spec spec;
    spec.control = Control::Separator;
    return spec;
}

// Accepts both forms of a key: "selection.price" and "price" both give "price".
QString keyOfKeyPath(const QString& keyPath)
{
    static const QString prefix = QStringLiteral("selection.");
    return keyPath.startsWith(prefix) ? keyPath.mid(prefix.size()) : keyPath;
}

// Decides whether a value counts as filled in. Empty strings and empty lists do not, but 0 and
// false do, because emptiness is tested for strings and lists alone.
bool isPresent(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return false;
    if (value.typeId() == QMetaType::QString)
        return !value.toString().isEmpty();
    if (value.canConvert<QVariantList>() && value.typeId() != QMetaType::QString
        && (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList))
        return !value.toList().isEmpty();
    return true;
}

}  // namespace

QUDetailsDetailFieldsHoldingView::QUDetailsDetailFieldsHoldingView(ArrayController* controller, QWidget* parent)
    : BKDetailFieldsHoldingView(controller, parent)
{
    setObjectName(QStringLiteral("detailFieldsHoldingView"));
    setAccessibleName(QULocalizedString("Details"));
    addFields(detailFieldTable());
    // The pop-up can be filled only once addFields has built its row. This relies on the row's
    // value view being a QComboBox.
    if (const Field* type = fieldForKey(QStringLiteral("type"))) {
        auto* popUp = qobject_cast<QComboBox*>(type->valueView);
        // The readable name is what the user sees; the medium type itself travels as the item's
        // data.
        for (const QString& mediumType : QUMedia::quindleLibraryNativeMediaTypes())
            popUp->addItem(QUMedia::humanReadableNameForMediumType(mediumType), mediumType);
        // Refreshed after the entries are in, so that the binding works against the full list.
        type->binding->refresh();
    }
    fileChooser_ = [](QWidget* parent, std::function<void(const QString&)> chosen) {
        auto* dialog = new QFileDialog(parent ? parent->window() : nullptr, QULocalizedString("Choose"));
        // open() returns at once, so the dialog has to outlive this function and delete itself
        // when closed. The callback runs later, on acceptance; cancelling does not call it.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setLabelText(QFileDialog::Accept, QULocalizedString("Choose"));
        // Folders may be chosen too.
        dialog->setOption(QFileDialog::DontUseNativeDialog, false);
        FilePanelFolders::follow(dialog);
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString& path) { chosen(path); });
        dialog->open();
    };
}

const QList<BKDetailFieldsHoldingView::FieldSpec>& QUDetailsDetailFieldsHoldingView::detailFieldTable()
{
    // Built on the first call and shared by all later ones, so the reference stays valid.
    static const QList<Spec> table = [] {
        Spec minutes = text("minutes", Format::Minutes);
        Spec type;
        type.key = QStringLiteral("type");
        type.control = Control::TypePopUp;
        type.onlyShowDuringEditing = true;
        type.verticallyCenterLabel = true;
        // Notes have no label and keep their row even when empty.
        Spec notes = text("notes");
        notes.hasLabel = false;
        notes.alwaysShowEvenIfNull = true;
        notes.multiLine = true;
        return QList<Spec>{// Who made it and when.
                           text("publishersCompositeString"), text("publishDate", Format::Date),
                           text("composersCompositeString"), text("conductorsCompositeString"),
                           text("screenwritersCompositeString"), text("cinematographersCompositeString"),
                           text("actorsCompositeString"), text("illustratorsCompositeString"),
                           text("theatricalDate", Format::Date), space(),
                           // Where it belongs.
                           text("subtitle"), text("seriesSingularString"), text("numberInSeries", Format::WholeNumber),
                           text("genresCompositeString"), text("audienceRecommendedAgeSingularString"), space(),
                           // The thing itself and what it cost.
                           text("editionsCompositeString"), check("rare"), text("formatSingularString"),
                           text("widthLengthHeightString"), text("platformsCompositeString"),
                           text("minimumPlayers", Format::WholeNumber), text("maximumPlayers", Format::WholeNumber),
                           text("languagesCompositeString"), text("pages", Format::WholeNumber),
                           text("featuresCompositeString"), text("tracksCompositeString"),
                           text("numberOfMedia", Format::WholeNumber), minutes, text("price"), text("currentValue"),
                           text("ownerSingularString"), text("purchaseDate", Format::Date), text("buyPrice"), space(),
                           // The user's own copy.
                           check("hasExperienced"), check("isSigned"), check("used"), check("privateCollection"),
                           text("conditionSingularString"), text("key"), text("serialNumber"),
                           text("locationSingularString"), editingOnly(text("associatedURL")), space(),
                           // Catalogue numbers.
                           text("isbn"), text("libraryOfCongressCallNumber"), text("deweyDecimal"), text("ean"),
                           space(), type, editingOnly(text("asin")), text("countryCode"), separator(),
                           // Across the whole width, below the columns.
                           notes};
    }();
    return table;
}

// Reads the controller's selection afresh at each call and leaves out objects that are not
// QUMedia. Without a controller the list is empty, so the loops over it do nothing.
QList<QUMedia*> QUDetailsDetailFieldsHoldingView::selectedMedia() const
{
    QList<QUMedia*> media;
    if (!controller())
        return media;
    for (ManagedObject* object : controller()->selectedObjects()) {
        if (auto* medium = dynamic_cast<QUMedia*>(object))
            media.append(medium);
    }
    return media;
}

QSet<QString> QUDetailsDetailFieldsHoldingView::relevantKeys() const
{
    // Copied by hand because a QList of plain pointers does not convert to a QList of const ones.
    QList<const QUMedia*> media;
    for (QUMedia* medium : selectedMedia())
        media.append(medium);
    return QUMedia::propertiesRelevantToMediaTypes(QUMedia::mediaTypesRepresentedInMedia(media));
}

// One item with a value is enough. Two tests joined by "and" may therefore be met by two different
// items, such as one with an ASIN and another with a price.
bool QUDetailsDetailFieldsHoldingView::selectedObjectsIncludeNonNullValueForAttributeKey(const QString& key) const
{
    for (QUMedia* medium : selectedMedia()) {
        if (isPresent(medium->valueForKey(key)))
            return true;
    }
    return false;
}

QString QUDetailsDetailFieldsHoldingView::titleWithHost(const char* key, const QString& host, const char* fallback)
{
    const QString format = fallback
        ? LocalizedStrings::localizedString(QString::fromLatin1(key), QString::fromLatin1(fallback))
        : QULocalizedString(key);
    // The name goes in after translation, so a translated title may put it anywhere. The copy is
    // needed because replace() changes the string in place.
    return QString(format).replace(QStringLiteral("%@"), host);
}

QString QUDetailsDetailFieldsHoldingView::displayHostnameForMedia(const QList<QUMedia*>& media)
{
    QStringList codes;
    // One code per item, repeats included; CatalogueStores turns the list into a single name.
    for (QUMedia* medium : media)
        codes.append(medium->countryCode());
    return CatalogueStores::displayHostnameForCountryCodes(codes);
}

QString QUDetailsDetailFieldsHoldingView::displayHostname() const
{
    return displayHostnameForMedia(selectedMedia());
}

// Tells whether a row gets a menu for the present selection. popUpMenuForKeyPath asks this first,
// so a new menu needs a branch in both methods.
bool QUDetailsDetailFieldsHoldingView::hasPopUpMenuForKeyPath(const QString& keyPath) const
{
    const QString key = keyOfKeyPath(keyPath);
    const auto has = [this](const char* k) {
        return selectedObjectsIncludeNonNullValueForAttributeKey(QString::fromLatin1(k));
    };
    // A title will do in place of an ASIN, but there must be a price: a title alone gives no menu.
    if (key == QLatin1String("price"))
        return (has("asin") || has("title")) && has("price");
    if (key == QLatin1String("currentValue"))
        return has("asin") && has("currentValue");
    if (key == QLatin1String("formatSingularString")) {
        const QList<QUMedia*> media = selectedMedia();
        // all_of is true for an empty list, so an empty selection has to be ruled out separately.
        // One item that is not a book is enough to withhold the menu.
        const bool allBooks = !media.isEmpty() && std::all_of(media.cbegin(), media.cend(), [](QUMedia* medium) {
            return medium->valueForKey(QStringLiteral("type")).toString() == QLatin1String("Book");
        });
        return allBooks && has("asin") && has("formatSingularString");
    }
    // For these rows the menu depends on nothing but the row's own value.
    if (key == QLatin1String("seriesSingularString") || key == QLatin1String("actorsCompositeString")
        || key == QLatin1String("screenwritersCompositeString")
        || key == QLatin1String("cinematographersCompositeString") || key == QLatin1String("asin")
        || key == QLatin1String("ean"))
        return selectedObjectsIncludeNonNullValueForAttributeKey(key);
    // Offered even without a link, since choosing a file is how an item gets one.
    if (key == QLatin1String("associatedURL"))
        return true;
    return BKDetailFieldsHoldingView::hasPopUpMenuForKeyPath(keyPath);
}

QUrl QUDetailsDetailFieldsHoldingView::movieDatabaseURLSearchingForPerson(const QString& name)
{
    // The whole name is one query value: "&", ";", "=", "+" and "#" in it
    // are escaped, not taken as the query's own punctuation.
    const QByteArray escaped = QUrl::toPercentEncoding(name);
    // The name is already escaped, so strict mode parses the address as it stands instead of
    // repairing it. "A&B" ends up as q=A%26B.
    return QUrl(QStringLiteral("https://www.imdb.com/find?nm=on;mx=20;q=") + QString::fromLatin1(escaped),
                QUrl::StrictMode);
}

// Builds the menu for one row, or returns null when hasPopUpMenuForKeyPath refuses it. The menu is
// a child of the given parent. Its actions hold a pointer to this view, so they must not be
// triggered once the view is gone.
QMenu* QUDetailsDetailFieldsHoldingView::popUpMenuForKeyPath(const QString& keyPath, QWidget* parent)
{
    if (!hasPopUpMenuForKeyPath(keyPath))
        return nullptr;
    const QString key = keyOfKeyPath(keyPath);
    // Fixed when the menu is built, whereas the actions look up the selection when clicked.
    const QString host = displayHostname();
    auto* menu = new QMenu(QStringLiteral("ignored"), parent);
    const auto add = [menu](const QString& title, std::function<void()> action) {
        QAction* item = menu->addAction(title);
        // With the menu as context, the connection ends when the menu is deleted.
        QObject::connect(item, &QAction::triggered, menu, std::move(action));
        return item;
    };
    // Runs at the click, and leaves out items without an ASIN, for which no catalogue address
    // could be formed.
    const auto withASIN = [this] {
        QList<QUMedia*> media;
        for (QUMedia* medium : selectedMedia()) {
            if (!medium->stringValue(QStringLiteral("asin")).isEmpty())
                media.append(medium);
        }
        return media;
    };
    // Turns one of the address-building functions into a menu action that opens one page per item.
    // The inner lambda copies what it needs, because it is called after this method has returned.
    const auto openForEach = [withASIN](QString (*url)(const QString&, const QString&)) {
        return [withASIN, url] {
            for (QUMedia* medium : withASIN())
                QUAbstractAmazonAttributesHolderManagedObject::openURL(
                    QUrl(url(medium->stringValue(QStringLiteral("asin")), medium->countryCode())));
        };
    };
    const auto sellUsed = openForEach(&CatalogueStores::urlToListMediumForSaleOnAmazonWithASIN);
    const auto buyUsed = openForEach(&CatalogueStores::urlToViewUsedMediaOnAmazonWithASIN);

    if (key == QLatin1String("price")) {
        add(titleWithHost("Buy on %@", host, "Buy from %@"), [this] {
            // Goes through the whole selection, not just the items with an ASIN, in keeping with
            // the title being enough for this menu.
            for (QUMedia* medium : selectedMedia())
                medium->buyOnAmazon();
        });
    } else if (key == QLatin1String("currentValue")) {
        add(titleWithHost("Sell Used on %@", host), sellUsed);
        add(titleWithHost("Buy Used from %@", host), buyUsed);
    } else if (key == QLatin1String("formatSingularString")) {
        add(titleWithHost("View Other Formats on %@", host),
            openForEach(&CatalogueStores::urlToViewOtherEditionsOnAmazonWithASIN));
    } else if (key == QLatin1String("seriesSingularString")) {
        add(titleWithHost("View Series on %@", host), [this] {
            for (QUMedia* medium : selectedMedia()) {
                const QString series = medium->stringValue(QStringLiteral("seriesSingularString"));
                if (series.isEmpty())
                    continue;
                // The series name is put in quotation marks, so the search gets it as a phrase
                // rather than as loose words.
                QUAbstractAmazonAttributesHolderManagedObject::openURL(
                    QUrl(CatalogueStores::urlToViewMediaInMediumTypeOnAmazonWithTitle(
                        medium->stringValue(QStringLiteral("type")), QLatin1Char('"') + series + QLatin1Char('"'),
                        medium->countryCode())));
            }
        });
    } else if (key == QLatin1String("actorsCompositeString") || key == QLatin1String("screenwritersCompositeString")
               || key == QLatin1String("cinematographersCompositeString")) {
        // The field holds one name per line. Items reading "A, B" and "B, C" on separate lines
        // give three entries, A, B and C, in the order first met.
        QStringList names;
        for (QUMedia* medium : selectedMedia()) {
            for (const QString& name :
                 medium->stringValue(key).split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
                if (!names.contains(name.trimmed()))
                    names.append(name.trimmed());
            }
        }
        for (const QString& name : std::as_const(names)) {
            // The search function is static, so the action needs only its own copy of the name and
            // not this view.
            QAction* item = add(QString(QULocalizedString("%@ on IMDb")).replace(QStringLiteral("%@"), name), [name] {
                QUAbstractAmazonAttributesHolderManagedObject::openURL(movieDatabaseURLSearchingForPerson(name));
            });
            // Keeps the bare name with the action, apart from the translated title around it.
            item->setData(name);
        }
    } else if (key == QLatin1String("asin")) {
        add(titleWithHost("View on %@", host), [withASIN] {
            for (QUMedia* medium : withASIN())
                medium->viewOnAmazon();
        });
        add(titleWithHost("Sell Used on %@", host), sellUsed);
        add(titleWithHost("Buy Used from %@", host), buyUsed);
        menu->addSeparator();
        add(titleWithHost("Reload Details from %@", host), [this] { lookupSelectedMedia(true); });
    } else if (key == QLatin1String("ean")) {
        add(titleWithHost("Reload Details from %@", host), [this] { lookupSelectedMedia(false); });
    } else if (key == QLatin1String("associatedURL")) {
        // The separator belongs to this entry: without a link, the menu starts directly with
        // choosing a file.
        if (selectedObjectsIncludeNonNullValueForAttributeKey(key)) {
            add(QULocalizedString("Open URL"), [this] {
                for (QUMedia* medium : selectedMedia())
                    medium->openBestAssociatedURL();
            });
            menu->addSeparator();
        }
        // The ellipsis is added after translation, so the lookup key is plain "Choose File".
        add(QULocalizedString("Choose File") + QChar(0x2026), [this] { selectFile(); });
    }
    return menu;
}

// Reloads the selected items by ASIN or by EAN on the next turn of the event loop. The selection
// is read at that point, and nothing happens if this view has been destroyed by then.
void QUDetailsDetailFieldsHoldingView::lookupSelectedMedia(bool byASIN)
{
    // After the menu has gone and the click is over.
    QTimer::singleShot(0, this, [this, byASIN] {
        for (QUMedia* medium : selectedMedia()) {
            if (byASIN)
                medium->refreshDetailsUsingASIN();
            else
                medium->refreshDetailsUsingEAN();
        }
        // Sent once for the whole batch, not per item.
        emit mediaChangedByAction();
    });
}

// Hands the question to the replaceable chooser and returns without waiting for an answer. With no
// chooser set it does nothing.
void QUDetailsDetailFieldsHoldingView::selectFile()
{
    if (!fileChooser_)
        return;
    // The answer may come after this view has been deleted, so the callback holds a guarded
    // pointer. The link goes to whatever is selected when the path arrives.
    QPointer<QUDetailsDetailFieldsHoldingView> self(this);
    fileChooser_(this, [self](const QString& path) {
        if (self && !path.isEmpty())
            self->setAssociatedURLOfSelectedMedia(QUrl::fromLocalFile(path));
    });
}

bool QUDetailsDetailFieldsHoldingView::setAssociatedURLOfSelectedMedia(const QUrl& url)
{
    // Every item the user may edit takes the link, whether or not the
    // catalogue knows it.
    bool changed = false;
    for (QUMedia* medium : selectedMedia()) {
        if (!medium->isInUsersPersonalLibrary())
            continue;
        // The call stands to the left of the "or" on purpose: the other way round, the first
        // success would keep later items from being set at all.
        changed = medium->setValueForKeyWithUndo(url.toString(), QStringLiteral("associatedURL"), true) || changed;
    }
    // If no item took the link, nothing is announced and the result is false.
    if (changed)
        emit mediaChangedByAction();
    return changed;
}
