/*
 * Wires the nearby libraries to one document's helpers: names flow from the document to the
 * browser, while the header shelf and the chat handler flow back. Either side may go first, so the
 * links are guarded in both directions.
 */
#include "NearbySharingCommands.h"

#include "AddressBook.h"
#include "LibraryDocument.h"
#include "LibraryDocumentServices.h"
#include "LibraryDocumentShelvesHelper.h"
#include "LibraryDocumentSharingHelper.h"
#include "NearbyLibraries.h"
#include "QUShelf.h"
#include "SharingServiceName.h"

#include <QPointer>

namespace NearbySharingCommands {

void watchDocument(NearbyLibraries& nearby, LibraryDocument* document)
{
    if (!document)
        return;
    if (auto* sharing = document->helper<LibraryDocumentSharingHelper>())
        nearby.setOwnServiceName(sharing->serviceName());
    AddressBook* book = document->services() ? document->services()->addressBook() : nullptr;
    // With no services, address book or own card, an empty first name is passed on and
    // ownerFirstName() decides the result.
    const std::optional<Person> me = book ? book->me() : std::nullopt;
    nearby.setOurFullName(SharingServiceName::ownerFirstName(me ? me->firstName : QString()));
    auto* shelves = document->helper<LibraryDocumentShelvesHelper>();
    if (!shelves)
        return;
    shelves->setBonjourShelvesHeaderShelf(nearby.header());
    // The shelves helper keeps the handler and may outlive the nearby libraries; the guarded
    // pointer then turns a chat request into nothing.
    QPointer<NearbyLibraries> guarded(&nearby);
    shelves->setChatRequester([guarded](QUShelf* shelf) {
        if (guarded)
            guarded->requestChat(shelf);
    });
    // Takes back the handler and the header before their source goes. With shelves as the context
    // object, the connection ends by itself if the helper is destroyed first.
    QObject::connect(&nearby, &NearbyLibraries::goingAway, shelves, [shelves] {
        shelves->setChatRequester({});
        shelves->setBonjourShelvesHeaderShelf(nullptr);
    });
}

}  // namespace NearbySharingCommands
