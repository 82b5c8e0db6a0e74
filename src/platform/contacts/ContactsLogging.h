#pragma once

#include <QLoggingCategory>

// Log lines of the address book ("ql.contacts"): warnings on by default, debug
// lines off (QT_LOGGING_RULES="ql.contacts.debug=true" turns them on).
Q_DECLARE_LOGGING_CATEGORY(lcContacts)
