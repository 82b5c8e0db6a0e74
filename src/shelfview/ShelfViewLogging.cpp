/*
 * Defines the logging category that the bookshelf view's messages go through.
 */
#include "ShelfViewLogging.h"

Q_LOGGING_CATEGORY(lcShelfView, "ql.shelfview", QtInfoMsg)
