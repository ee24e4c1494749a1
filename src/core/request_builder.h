// Assembles one HTTP request for the token services: method, URL resolved from a service URL
// and a path with parameters, headers, query, and a JSON, URL-encoded form or multipart body,
// optionally gzip-compressed. Bodies that are compressed or multipart are produced piece by
// piece while the request is sent; a failure while producing them reaches the sender as the
// body's read error.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/http/message.h"
#include "platform/json/value.h"
#include "platform/json/write.h"

namespace tarnwick::core {

// A file opened for a form: its path and its content stream.
struct OpenFile {
  std::string path;
  std::shared_ptr<platform::http::BodySource> stream;
};

// A stream whose owner is told when the sender is done with it.
struct ClosableStream {
  std::shared_ptr<platform::http::BodySource> stream;
  std::function<void()> close;
};

// Writes a value as JSON.
using JsonEncoder = std::function<platform::Error(platform::json::Writer&)>;

// The contents of one form entry.
using FormContents = std::variant<std::string, std::shared_ptr<const std::string>,
                                  std::shared_ptr<platform::http::BodySource>, ClosableStream,
                                  OpenFile, platform::json::Value, JsonEncoder>;

struct FormData {
  std::string fileName;
  std::string contentType;
  FormContents contents;
};

struct RequestBuilder {
  std::string Method;
  std::string URL;  // set by ResolveRequestURL
  platform::http::Headers Header;
  std::shared_ptr<platform::http::BodySource> Body;
  std::map<std::string, std::vector<std::string>> Query;
  std::map<std::string, std::vector<FormData>> Form;
  bool EnableGzipCompression = false;

  explicit RequestBuilder(std::string method) : Method(std::move(method)) {}

  // Resolves the URL from the service URL, the path and its {name} parameters.
  platform::Error ResolveRequestURL(const std::string& serviceURL, const std::string& path,
                                    const std::map<std::string, std::string>& pathParams = {});
  // Appends one entry to a form field (entries of one field keep their order).
  RequestBuilder& AddFormData(const std::string& fieldName, std::string fileName,
                              std::string contentType, FormContents contents);
  // The JSON encoding of the value and one line break becomes the body.
  platform::Error SetBodyContentJSON(const JsonEncoder& encode);
  platform::Error SetBodyContentJSON(const platform::json::Value& value);
  // The request; the form or the compression decide the final body.
  platform::Result<platform::http::HttpRequest> Build();

  // The multipart body of the form, and its content type with the boundary.
  platform::Result<std::pair<std::shared_ptr<platform::http::BodySource>, std::string>>
  createMultipartFormRequestBody();
};

// A stream of the gzip compression (default level) of the source.
std::shared_ptr<platform::http::BodySource> NewGzipCompressionReader(
    std::shared_ptr<platform::http::BodySource> source);

// application/json-patch+json, with optional parameters, in any letter case.
bool IsJSONPatchMimeType(const std::string& mimeType);

// Escapes a path as one segment, keeping "/", "{" and "}".
std::string EscapePathForURL(const std::string& path);
// Escapes a value as one path segment ("/" becomes "%2F"; "." and ".." become "%2E" and
// "%2E%2E", so that no value can change the path's structure).
std::string PathEscape(const std::string& value);

}  // namespace tarnwick::core
