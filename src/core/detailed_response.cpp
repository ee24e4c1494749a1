/*
 * Turns a kept HTTP response into indented JSON text and hands out its decoded body when that is
 * an object.
 */
#include "core/detailed_response.h"

#include <algorithm>

#include "platform/encoding/base64.h"
#include "platform/json/write.h"

namespace tarnwick::core {

// The pointer leads into Result, so it must not outlive this record.
const platform::json::Value* DetailedResponse::GetResultAsMap() const {
  return Result && Result->IsObject() ? &*Result : nullptr;
}

std::string DetailedResponse::String() const {
  platform::json::Writer w(4);
  w.BeginObject();
  w.Key("StatusCode");
  w.Int(StatusCode);
  w.Key("Headers");
  auto entries = Headers.Entries();
  // Sorted by name so that the text is the same whatever order the headers were stored in.
  std::sort(entries.begin(), entries.end());
  w.BeginObject();
  for (const auto& [name, values] : entries) {
    w.Key(name);
    w.BeginArray();
    for (const auto& v : values) w.String(v);
    w.EndArray();
  }
  w.EndObject();
  w.Key("Result");
  if (Result) w.WriteValue(*Result);
  else w.Null();
  w.Key("RawResult");
  // Bytes are written the way the service's encoder writes them: Base64 text.
  if (RawResult.empty()) w.Null();
  else w.String(platform::encoding::Base64Encode(RawResult));
  w.EndObject();
  return w.Take() + "\n";
}

}  // namespace tarnwick::core
