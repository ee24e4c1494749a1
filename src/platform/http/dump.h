// Wire-form renderings of a request and a response, for debug dumps.
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/http/message.h"

namespace tarnwick::platform::http {

// The request as it goes onto the connection: request line, Host, headers, blank line, body.
// A streamed body is read to its end and replaced by an in-memory copy, so the request can
// still be sent afterwards.
Result<std::string> DumpRequest(HttpRequest& request);

// The response as it came: status line, headers, blank line, body.
std::string DumpResponse(const HttpResponse& response);

}  // namespace tarnwick::platform::http
