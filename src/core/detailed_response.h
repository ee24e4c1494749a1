// What the core keeps of an HTTP response that it turned into a problem.
#pragma once

#include <optional>
#include <string>

#include "platform/http/headers.h"
#include "platform/json/value.h"

namespace tarnwick::core {

struct DetailedResponse {
  int StatusCode = 0;
  platform::http::Headers Headers;
  std::optional<platform::json::Value> Result;  // the decoded JSON body
  std::string RawResult;                        // the body when it was not decoded

  int GetStatusCode() const { return StatusCode; }
  const platform::http::Headers& GetHeaders() const { return Headers; }
  const std::optional<platform::json::Value>& GetResult() const { return Result; }
  const std::string& GetRawResult() const { return RawResult; }
  // The result when it is a JSON object, else nullptr.
  const platform::json::Value* GetResultAsMap() const;
  // The record as JSON indented by four spaces, followed by a line break.
  std::string String() const;
};

}  // namespace tarnwick::core
