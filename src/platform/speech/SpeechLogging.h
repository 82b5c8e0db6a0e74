#pragma once

#include <QLoggingCategory>

// Log lines of speech synthesis ("ql.speech"): warnings on by default, debug
// lines off (QT_LOGGING_RULES="ql.speech.debug=true" turns them on).
Q_DECLARE_LOGGING_CATEGORY(lcSpeech)
