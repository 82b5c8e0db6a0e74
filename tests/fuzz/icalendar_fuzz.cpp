// iCalendar files from outside (other calendar programs writing into the
// loans calendar). A document that parses must give its events, take one
// of them back, and write text that parses to the same events.

#include "FuzzSupport.h"
#include "ICalendarDocument.h"

#include <QTimeZone>

#include <cstddef>
#include <cstdint>

namespace {

QStringList uids(const ICalendarDocument& document)
{
    QStringList list;
    for (const ICalendarDocument::Entry& entry : document.events())
        list.append(entry.event.uid);
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Error error;
    std::optional<ICalendarDocument> document = ICalendarDocument::parse(bytes, &error);
    if (!document) {
        FUZZ_REQUIRE(!error.isNull());
        return 0;
    }
    const QList<ICalendarDocument::Entry> events = document->events();
    const QStringList before = uids(*document);
    std::optional<ICalendarDocument> again = ICalendarDocument::parse(document->serialized(), &error);
    FUZZ_REQUIRE(again.has_value());
    FUZZ_REQUIRE(uids(*again) == before);

    if (!events.isEmpty() && !events.first().event.uid.isEmpty()) {
        const QDateTime now(QDate(2026, 12, 12), QTime(10, 0), QTimeZone::utc());
        document->setEvent(events.first().event, now);
        FUZZ_REQUIRE(document->containsEvent(events.first().event.uid));
        FUZZ_REQUIRE(ICalendarDocument::parse(document->serialized(), &error).has_value());
        document->removeEvent(events.first().event.uid);
        document->isEmpty();
    }
    return 0;
}
