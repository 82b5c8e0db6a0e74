/*
 * Defines the address book's log category, enabled from info level up.
 */
#include "ContactsLogging.h"

Q_LOGGING_CATEGORY(lcContacts, "ql.contacts", QtInfoMsg)
