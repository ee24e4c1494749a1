#include "core/request_builder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/sdk_problem.h"
#include "platform/http/client.h"
#include "support/problems.h"
#include "support/test_server.h"

namespace tarnwick::core {
namespace {

using testing::DiscriminatorOf;

TEST(RequestBuilderTest, ResolveRequestURL) {
  struct Case {
    std::string service, path;
    std::map<std::string, std::string> params;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"https://h/", "/identity/token", {}, "https://h/identity/token"},
      {"https://h", "identity/token", {}, "https://h/identity/token"},
      {"https://h/", "", {}, "https://h/"},
      {"https://h", "/a/{id}/b", {{"id", "x/y z"}}, "https://h/a/x%2Fy%20z/b"},
      {"https://h", "/a/{id}/{missing}", {{"id", "1"}, {"unused", "2"}}, "https://h/a/1/{missing}"},
      {"https://h", "/p;q,r?s t$&+:=@~", {}, "https://h/p%3Bq%2Cr%3Fs%20t$&+:=@~"},
      {"https://h", "/caf\xc3\xa9", {}, "https://h/caf%C3%A9"},
  };
  for (const auto& c : cases) {
    RequestBuilder b("POST");
    ASSERT_EQ(b.ResolveRequestURL(c.service, c.path, c.params), nullptr) << c.path;
    EXPECT_EQ(b.URL, c.url);
  }
  RequestBuilder b("POST");
  EXPECT_EQ(DiscriminatorOf(b.ResolveRequestURL("", "/x")), "service-url-missing");
  auto empty = b.ResolveRequestURL("https://h", "/a/{id}", {{"id", ""}});
  EXPECT_EQ(DiscriminatorOf(empty), "empty-path-param");
  EXPECT_EQ(empty->Error(), "path parameter 'id' is empty");
  auto bad = b.ResolveRequestURL("not a url", "/x");
  EXPECT_EQ(DiscriminatorOf(bad), "bad-url");
  EXPECT_TRUE(bad->Error().starts_with("error parsing service URL: "));
}

TEST(RequestBuilderTest, UrlEncodedFormSortsNames) {
  RequestBuilder b("POST");
  ASSERT_EQ(b.ResolveRequestURL("https://iam", "/identity/token"), nullptr);
  b.Header.Set("Content-Type", "application/x-www-form-urlencoded");
  b.AddFormData("response_type", "", "", std::string("cloud_iam"));
  b.AddFormData("grant_type", "", "", std::string("urn:kestro:params:oauth:grant-type:apikey"));
  b.AddFormData("apikey", "", "", std::string("k y&z"));
  auto req = b.Build();
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(*req->body->InMemory(),
            "apikey=k+y%26z&grant_type=urn%3Akestro%3Aparams%3Aoauth%3Agrant-type%3Aapikey&"
            "response_type=cloud_iam");
  EXPECT_EQ(req->url, "https://iam/identity/token");
  EXPECT_EQ(req->method, "POST");
}

TEST(RequestBuilderTest, FormWithParameterizedContentTypeBecomesMultipart) {
  RequestBuilder b("POST");
  ASSERT_EQ(b.ResolveRequestURL("https://h", "/up"), nullptr);
  b.Header.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  b.AddFormData("a", "", "", std::string("one"));
  b.AddFormData("a", "f.json", "application/json",
                platform::json::Value::Object({{"k", platform::json::Value::String("<v>")}}));
  auto req = b.Build();
  ASSERT_TRUE(req.has_value());
  std::string type = req->header.Get("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary="));
  std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(boundary.size(), 60u);
  auto body = platform::http::ReadAll(*req->body);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\none\r\n--" +
                       boundary +
                       "\r\nContent-Disposition: form-data; name=\"a\"; filename=\"f.json\"\r\n"
                       "Content-Type: application/json\r\n\r\n{\"k\":\"\\u003cv\\u003e\"}\n\r\n--" +
                       boundary + "--\r\n");
}

TEST(RequestBuilderTest, MultipartFailuresReachTheReader) {
  RequestBuilder b("POST");
  ASSERT_EQ(b.ResolveRequestURL("https://h", "/up"), nullptr);
  b.AddFormData("v", "", "text/plain", platform::json::Value::Bool(true));
  auto req = b.Build();
  ASSERT_TRUE(req.has_value());
  auto body = platform::http::ReadAll(*req->body);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(DiscriminatorOf(body.error()), "undetermined-type");
  EXPECT_EQ(body.error()->Error(), "Error: unable to determine the type of 'content' provided");
}

TEST(RequestBuilderTest, JsonBodyEndsWithOneLineBreak) {
  RequestBuilder b("POST");
  ASSERT_EQ(b.ResolveRequestURL("https://h", "/v1/authorize"), nullptr);
  ASSERT_EQ(b.SetBodyContentJSON([](platform::json::Writer& w) -> platform::Error {
    w.BeginObject();
    w.Key("username");
    w.String("a&b");
    w.EndObject();
    return nullptr;
  }), nullptr);
  auto req = b.Build();
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(*req->body->InMemory(), "{\"username\":\"a\\u0026b\"}\n");
  EXPECT_FALSE(req->header.Has("Content-Type"));
}

std::string Gunzip(const std::string& data) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[4096];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "<corrupt>";
}

TEST(RequestBuilderTest, GzipOnlyWhenAskedWithABodyAndNotYetEncoded) {
  std::string big(100000, 'x');
  auto make = [&](bool gzip, bool body, bool already) {
    RequestBuilder b("POST");
    EXPECT_EQ(b.ResolveRequestURL("https://h", "/z"), nullptr);
    b.EnableGzipCompression = gzip;
    if (body) b.Body = std::make_shared<platform::http::StringBody>(big);
    if (already) b.Header.Add("Content-Encoding", "gzip");
    return *b.Build();
  };
  auto zipped = make(true, true, false);
  EXPECT_EQ(zipped.header.Values("Content-Encoding"), (std::vector<std::string>{"gzip"}));
  EXPECT_EQ(Gunzip(*platform::http::ReadAll(*zipped.body)), big);
  EXPECT_FALSE(make(false, true, false).header.Has("Content-Encoding"));
  EXPECT_FALSE(make(true, false, false).header.Has("Content-Encoding"));
  auto twice = make(true, true, true);
  EXPECT_EQ(twice.header.Values("Content-Encoding").size(), 1u);
  EXPECT_EQ(*platform::http::ReadAll(*twice.body), big);
}

// A redirect that keeps the method (307, 308) sends the body again from its first byte: the
// streamed bodies start over when everything they are made of is held, and say no otherwise.
TEST(RequestBuilderTest, BodiesMadeOfHeldValuesStartOver) {
  // A caller's stream, which can be read once.
  struct OnceStream : platform::http::BodySource {
    bool done = false;
    platform::Result<size_t> Read(char* into, size_t size) override {
      if (done || size == 0) return size_t{0};
      done = true;
      into[0] = 's';
      return size_t{1};
    }
  };
  auto multipart = [](bool with_stream) {
    RequestBuilder b("POST");
    EXPECT_EQ(b.ResolveRequestURL("https://h", "/up"), nullptr);
    b.Header.Set("Content-Type", "multipart/form-data");
    b.AddFormData("a", "", "", std::string("one"));
    b.AddFormData("b", "f.json", "application/json", platform::json::Value::String("two"));
    if (with_stream)
      b.AddFormData("c", "s.bin", "", std::shared_ptr<platform::http::BodySource>(std::make_shared<OnceStream>()));
    return *b.Build();
  };
  auto gzip = [](std::shared_ptr<platform::http::BodySource> source) {
    RequestBuilder b("POST");
    EXPECT_EQ(b.ResolveRequestURL("https://h", "/z"), nullptr);
    b.EnableGzipCompression = true;
    b.Body = std::move(source);
    return *b.Build();
  };
  std::string text(50000, 'x');
  for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);

  for (auto req : {multipart(false), gzip(std::make_shared<platform::http::StringBody>(text))}) {
    auto first = platform::http::ReadAll(*req.body);
    ASSERT_TRUE(first.has_value());
    // Started over after the whole body, and after a part of it.
    ASSERT_TRUE(req.body->Rewind());
    EXPECT_EQ(*platform::http::ReadAll(*req.body), *first);
    char some[10];
    ASSERT_TRUE(req.body->Read(some, sizeof some).has_value());
    ASSERT_TRUE(req.body->Rewind());
    EXPECT_EQ(*platform::http::ReadAll(*req.body), *first);
  }
  EXPECT_EQ(Gunzip(*platform::http::ReadAll(*gzip(std::make_shared<platform::http::StringBody>(text)).body)), text);

  EXPECT_FALSE(multipart(true).body->Rewind());
  EXPECT_FALSE(gzip(std::make_shared<OnceStream>()).body->Rewind());
}

TEST(RequestBuilderTest, BuildQueryHostAndMethod) {
  RequestBuilder b("GET");
  ASSERT_EQ(b.ResolveRequestURL("https://h/x?z=1&a=b+c", ""), nullptr);
  b.Query["m"] = {"2", "1"};
  b.Header.Set("Host", "other.example");
  auto req = b.Build();
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->url, "https://h/x?a=b+c&m=2&m=1&z=1");
  EXPECT_EQ(req->host, "other.example");
  RequestBuilder bad("BAD METHOD");
  ASSERT_EQ(bad.ResolveRequestURL("https://h", "/"), nullptr);
  auto failed = bad.Build();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(DiscriminatorOf(failed.error()), "new-request-error");
  EXPECT_TRUE(failed.error()->Error().starts_with("Failed to build request:\n"));
}

TEST(RequestBuilderTest, PatchMimeType) {
  EXPECT_TRUE(IsJSONPatchMimeType("application/json-patch+json"));
  EXPECT_TRUE(IsJSONPatchMimeType("Application/JSON-Patch+JSON; charset=utf-8"));
  EXPECT_FALSE(IsJSONPatchMimeType("application/json"));
  EXPECT_FALSE(IsJSONPatchMimeType(""));
}

TEST(RequestBuilderTest, DotSegmentValuesStayInsideTheirSegment) {
  struct Case {
    std::string value, target;
  };
  const std::vector<Case> cases = {
      {"..", "/v1/aigov/inventories/inv1/ai_usecases/%2E%2E/migrate"},
      {".", "/v1/aigov/inventories/inv1/ai_usecases/%2E/migrate"},
      {"...", "/v1/aigov/inventories/inv1/ai_usecases/.../migrate"},
      {"a.b", "/v1/aigov/inventories/inv1/ai_usecases/a.b/migrate"},
      {"../..", "/v1/aigov/inventories/inv1/ai_usecases/..%2F../migrate"},
  };
  testing::TestServer server;
  server.Start();
  platform::http::ClientSettings settings;
  settings.verify_tls = false;
  settings.proxy_from_environment = false;
  platform::http::HttpClient client(settings);
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    RequestBuilder b("POST");
    ASSERT_EQ(b.ResolveRequestURL(server.url(), "/v1/aigov/inventories/{catalog}/ai_usecases/{id}/migrate",
                                  {{"catalog", "inv1"}, {"id", c.value}}),
              nullptr);
    EXPECT_EQ(b.URL, server.url() + c.target) << c.value;
    auto request = b.Build();
    ASSERT_TRUE(request.has_value());
    ASSERT_TRUE(client.Do(*request).has_value()) << c.value;
    expected.push_back(c.target);
  }
  EXPECT_EQ(server.targets(), expected);
  EXPECT_EQ(PathEscape(".."), "%2E%2E");
  EXPECT_EQ(PathEscape("."), "%2E");
}

TEST(RequestBuilderTest, UrlErrorsHideThePassword) {
  RequestBuilder b("POST");
  auto bad = b.ResolveRequestURL("https://user:s3cret@host:99999999", "/x");
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(DiscriminatorOf(bad), "bad-url");
  EXPECT_EQ(bad->Error().find("s3cret"), std::string::npos) << bad->Error();
  EXPECT_NE(bad->Error().find("user:***@host"), std::string::npos) << bad->Error();
}

}  // namespace
}  // namespace tarnwick::core
