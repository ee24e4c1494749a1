// Reading the message and the code out of a service's JSON error body.
#pragma once

#include <string>

#include "platform/json/value.h"

namespace tarnwick::core {

// The service error code of a decoded JSON object: the "code" of the first entry of a
// well-formed "errors" list (empty for an empty list), else "code", else "errorCode" when
// they are text; else "".
std::string getErrorCode(const platform::json::Value& object);

// The error message of a decoded JSON object: the "message" of the first entry of a
// well-formed "errors" list (empty for an empty list), else "error", "message" or
// "errorMessage" when text; else the reason phrase of the status code.
std::string getErrorMessage(const platform::json::Value& object, int statusCode);

}  // namespace tarnwick::core
