#pragma once

#include "Error.h"

// Hands an error to a caller that asked for one (a null pointer asks for none).
inline void setErrorOut(Error* error, const Error& value)
{
    if (error)
        *error = value;
}
