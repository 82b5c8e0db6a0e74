#pragma once

#include <QVariant>

// A scripting command as the scripting layer evaluated it, handed to the
// object it was sent to. The object may put itself in as the direct
// parameter (objects travel as KeyValueCoding pointers, see
// KeyValueCoding.h) and then run the command as the library would.
class ScriptCommand {
public:
    virtual ~ScriptCommand() = default;

    virtual QVariant directParameter() const = 0;
    virtual void setDirectParameter(const QVariant& parameter) = 0;
    // Runs the command on its arguments; its answer (nil for none).
    virtual QVariant performDefaultImplementation() = 0;
};
