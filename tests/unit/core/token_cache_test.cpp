#include "core/token_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/clock.h"
#include "core/iam_authenticator.h"
#include "core/qorra_authenticator.h"
#include "support/problems.h"
#include "support/scripted_token_service.h"
#include "support/token_server.h"
#include "support/wait.h"

// A namespace of its own: unity builds compile this file together with the authenticator tests.
namespace tarnwick::core::token_cache_test {
namespace {

using testing::DiscriminatorOf;
using testing::ScriptedTokenService;

constexpr int64_t kNow = 1'800'000'000;

// Waits until nothing but the test holds `owner` any more: a background fetch lets go of it
// only once its result is stored.
bool WaitUntilReleased(const std::weak_ptr<const void>& owner) {
  return testing::WaitUntil([&] { return owner.expired(); });
}

// ---- The refresh-time test ----

TEST(RefreshScheduleTest, DueOnceAfterTheRefreshTimeThenAMinuteLater) {
  constexpr int64_t MIN = INT64_MIN, MAX = INT64_MAX;
  struct Case {
    int64_t refresh_time, now;
    bool due;
    int64_t next;  // the next chance afterwards
  };
  const std::vector<Case> cases = {
      {kNow, kNow - 1, false, kNow},
      {kNow, kNow, false, kNow},  // due only once the refresh time has passed
      {kNow, kNow + 1, true, kNow + 61},
      {0, kNow, true, kNow + 60},
      {-1, kNow, false, -1},  // a negative refresh time never comes
      {MIN, MAX, false, MIN},
      {0, MAX - 5, true, MAX},  // the next chance is held at the end of the clock, never wrapped
      {MAX - 1, MAX, true, MAX},
      {MAX, MAX, false, MAX},
  };
  FakeClock clock(0);
  for (const auto& c : cases) {
    clock.Set(c.now);
    RefreshSchedule schedule(c.refresh_time);
    EXPECT_EQ(schedule.needsRefresh(), c.due) << c.refresh_time << " at " << c.now;
    EXPECT_EQ(schedule.nextRefresh(), c.next) << c.refresh_time << " at " << c.now;
    EXPECT_FALSE(schedule.needsRefresh()) << "a second caller in the same second";
    EXPECT_EQ(schedule.nextRefresh(), c.next);
  }

  // A failed refresh is tried again a minute later, not before.
  RefreshSchedule schedule(kNow);
  clock.Set(kNow + 1);
  ASSERT_TRUE(schedule.needsRefresh());
  clock.Set(kNow + 61);
  EXPECT_FALSE(schedule.needsRefresh());
  clock.Set(kNow + 62);
  EXPECT_TRUE(schedule.needsRefresh());
}

TEST(RefreshScheduleConcurrencyTest, OneOfManyCallersRefreshes) {
  FakeClock clock(kNow);
  RefreshSchedule schedule(kNow - 1);
  std::atomic<int> due{0};
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < 20; ++i)
      callers.emplace_back([&] {
        if (schedule.needsRefresh()) ++due;
      });
  }
  EXPECT_EQ(due.load(), 1);
  EXPECT_EQ(schedule.nextRefresh(), kNow + 60);
}

// ---- The cache over a fake fetch ----

struct FakeRecord {
  std::string AccessToken;
  int64_t RefreshTime = -1;
  bool valid = true;
  bool isTokenValid() const { return valid; }
};

std::shared_ptr<const FakeRecord> Record(std::string token, int64_t refresh_time, bool valid) {
  return std::make_shared<const FakeRecord>(FakeRecord{std::move(token), refresh_time, valid});
}

TEST(TokenCacheTest, FailedFetchKeepsOrEmptiesTheStoredToken) {
  FakeClock clock(kNow);
  struct Case {
    FailedFetch policy;
    bool stored_token_valid;  // an invalid one is fetched synchronously, a valid one due for refresh in the background
    bool kept;
  };
  const std::vector<Case> cases = {
      {FailedFetch::KeepsToken, false, true},
      {FailedFetch::KeepsToken, true, true},
      {FailedFetch::EmptiesCache, false, false},
      {FailedFetch::EmptiesCache, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "policy " << static_cast<int>(c.policy) << ", valid "
                                      << c.stored_token_valid);
    std::atomic<int> fetches{0};
    TokenCache<FakeRecord> cache(c.policy, [&]() -> platform::Result<std::shared_ptr<const FakeRecord>> {
      ++fetches;
      return std::unexpected(SDKErrorf(platform::NewError("token service down"), "", "down", coreComponent()));
    });
    auto stored = Record("old", kNow - 1, c.stored_token_valid);
    cache.setTokenData(stored);
    auto owner = std::make_shared<int>(0);
    std::weak_ptr<const void> watch = owner;
    auto token = cache.GetToken(std::move(owner));
    if (c.stored_token_valid) {
      EXPECT_EQ(token.value_or(""), "old");  // served from the cache while the fetch runs
      ASSERT_TRUE(WaitUntilReleased(watch));
    } else {
      ASSERT_FALSE(token.has_value());
      EXPECT_EQ(DiscriminatorOf(token.error()), "request-token-fail");
      EXPECT_EQ(token.error()->Error(), "token service down");
    }
    EXPECT_EQ(fetches.load(), 1);
    EXPECT_EQ(cache.getTokenData(), c.kept ? stored : nullptr);
  }
}

// ---- Many tasks at once, for both kinds of token ----

// What the concurrency tests need to know of a kind: how to make an authenticator whose token
// requests go through the given transport, and the token service's answer for a token issued
// at `iat` that expires at `exp`. Every token refreshes after 80 % of its lifetime and is
// expired at `exp`.
struct IamKind {
  static std::shared_ptr<IamAuthenticator> Make(std::shared_ptr<platform::http::Transport> transport) {
    auto auth = NewIamAuthenticator("KEY", "https://iam.test", "", "", true, {}).value();
    auth->Client = std::move(transport);
    return auth;
  }
  static std::string Token(const std::string& name, int64_t, int64_t) { return name; }
  static std::string Answer(const std::string& name, int64_t iat, int64_t exp) {
    return R"({"access_token":")" + name + R"(","expires_in":)" + std::to_string(exp - iat) +
           R"(,"expiration":)" + std::to_string(exp) + "}";
  }
};

struct PlatformKind {
  static std::shared_ptr<PlinthaAuthenticator> Make(std::shared_ptr<platform::http::Transport> transport) {
    auto auth = NewPlinthaAuthenticator("https://platform.test/brellum-api", "user", "pw", true, {}).value();
    auth->Client = std::move(transport);
    return auth;
  }
  static std::string Token(const std::string& name, int64_t iat, int64_t exp) {
    return testing::MakeJWT(R"({"sub":")" + name + R"(","iat":)" + std::to_string(iat) + R"(,"exp":)" +
                            std::to_string(exp) + "}");
  }
  static std::string Answer(const std::string& name, int64_t iat, int64_t exp) {
    return R"({"token":")" + Token(name, iat, exp) + R"("})";
  }
};

struct KindNames {
  template <class Kind>
  static std::string GetName(int) {
    return std::is_same_v<Kind, IamKind> ? "Iam" : "Platform";
  }
};

template <class Kind>
class TokenCacheConcurrencyTest : public ::testing::Test {
 protected:
  static constexpr int kTasks = 20;
  static constexpr int64_t kExp = kNow + 3600;  // refresh due after kNow + 2880

  ScriptedTokenService server;
  FakeClock clock{kNow};

  void Answer(const std::string& name, int64_t iat, int64_t exp, int delay_ms = 0) {
    server.SetAnswer({200, "application/json", Kind::Answer(name, iat, exp), delay_ms});
  }

  // The Authorization header each of kTasks tasks got, asking all at once.
  template <class Auth>
  std::vector<std::string> AuthenticateAtOnce(Auth& auth) {
    std::vector<std::string> headers(kTasks);
    std::vector<std::jthread> tasks;
    for (int i = 0; i < kTasks; ++i)
      tasks.emplace_back([&, i] {
        platform::http::HttpRequest req;
        EXPECT_EQ(auth->Authenticate(req), nullptr);
        headers[static_cast<size_t>(i)] = req.header.Get("Authorization");
      });
    tasks.clear();
    return headers;
  }
};

using Kinds = ::testing::Types<IamKind, PlatformKind>;
TYPED_TEST_SUITE(TokenCacheConcurrencyTest, Kinds, KindNames);

TYPED_TEST(TokenCacheConcurrencyTest, TasksOnAnEmptyCacheCauseOneRequest) {
  this->Answer("shared", kNow, this->kExp, 100);
  auto auth = TypeParam::Make(this->server.transport());
  for (const auto& header : this->AuthenticateAtOnce(auth))
    EXPECT_EQ(header, "Bearer " + TypeParam::Token("shared", kNow, this->kExp));
  EXPECT_EQ(this->server.requests(), 1);
}

TYPED_TEST(TokenCacheConcurrencyTest, TasksOnAnExpiredTokenCauseOneRequest) {
  this->Answer("first", kNow, this->kExp);
  auto auth = TypeParam::Make(this->server.transport());
  ASSERT_TRUE(auth->GetToken().has_value());
  this->clock.Set(this->kExp);
  this->Answer("second", this->kExp, this->kExp + 3600, 100);
  for (const auto& header : this->AuthenticateAtOnce(auth))
    EXPECT_EQ(header, "Bearer " + TypeParam::Token("second", this->kExp, this->kExp + 3600));
  EXPECT_EQ(this->server.requests(), 2);
}

TYPED_TEST(TokenCacheConcurrencyTest, TasksWhenARefreshIsDueStartOneBackgroundFetch) {
  this->Answer("first", kNow, this->kExp);
  auto auth = TypeParam::Make(this->server.transport());
  ASSERT_TRUE(auth->GetToken().has_value());
  const int64_t due = kNow + 3000;
  this->clock.Set(due);
  this->Answer("second", due, due + 3600, 100);
  const std::string first = "Bearer " + TypeParam::Token("first", kNow, this->kExp);
  const std::string second = "Bearer " + TypeParam::Token("second", due, due + 3600);
  // The old token serves while the fetch runs; a task that starts late may see the new one.
  for (const auto& header : this->AuthenticateAtOnce(auth)) EXPECT_TRUE(header == first || header == second) << header;
  std::weak_ptr<const void> watch = auth;
  auth.reset();
  ASSERT_TRUE(WaitUntilReleased(watch));
  EXPECT_EQ(this->server.requests(), 2);
}

TYPED_TEST(TokenCacheConcurrencyTest, BackgroundFetchOutlivesTheCallersReference) {
  this->Answer("t", kNow, this->kExp);
  auto auth = TypeParam::Make(this->server.transport());
  ASSERT_TRUE(auth->GetToken().has_value());
  this->Answer("t2", this->kExp, this->kExp + 3600, 100);
  this->clock.Set(this->kExp - 700);
  ASSERT_TRUE(auth->GetToken().has_value());
  std::weak_ptr<const void> watch = auth;
  auth.reset();  // the detached fetch still holds the authenticator
  EXPECT_TRUE(this->server.WaitForRequests(2));
  // It lets go only when it is done; the test must not end before that.
  EXPECT_TRUE(WaitUntilReleased(watch));
}

}  // namespace
}  // namespace tarnwick::core::token_cache_test
