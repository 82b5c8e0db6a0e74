#pragma once

#include "Error.h"

#include <QObject>
#include <QString>
#include <QStringList>

// Listens for one of a list of spoken commands. The list may change while
// it listens: the new grammar is built off the caller's thread, and a newer
// list supersedes one still being built. Signals arrive on the thread that
// made the recognizer, which must run an event loop.
class SpeechRecognizer : public QObject {
    Q_OBJECT

public:
    static inline const QString ErrorDomain = QStringLiteral("SpeechRecognitionErrorDomain");
    enum ErrorCode : qint64 {
        ModelNotFoundError = 1,  // the acoustic model or its dictionary is missing
        AudioInputError = 2,  // no microphone, or the recording could not be read
        RecognizerFailedError = 3,
    };

    using QObject::QObject;

    virtual void setCommands(const QStringList& commands) = 0;
    virtual QStringList commands() const = 0;
    // Starts listening; false with `error` when it cannot (nothing to hear
    // from, no model).
    virtual bool startListening(Error* error) = 0;
    virtual void stopListening() = 0;
    virtual bool isListening() const = 0;

signals:
    // One of the commands was heard (exactly as it was given).
    void didRecognizeCommand(const QString& command);
    // The grammar of the newest command list is in use.
    void commandsInUse();
    // Listening ended by a failure (the microphone went away).
    void didFail(const Error& error);
    // The input ended (a recording was heard to its end).
    void didFinishInput();
};
