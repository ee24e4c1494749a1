// The token cache of the token authenticators (IAM and the platform's). While the stored token
// is valid every request is signed from the cache. Once its refresh time has passed, one
// detached background fetch replaces it and callers keep the old token meanwhile; when there
// is no valid token, one synchronous fetch serves every task that asks meanwhile. What a token
// is, when it expires and how it is fetched belong to each authenticator.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/sdk_problem.h"
#include "platform/error.h"

namespace tarnwick::core {

// When a stored token is next due for a background refresh.
class RefreshSchedule {
 public:
  explicit RefreshSchedule(int64_t refreshTime) : next(refreshTime) {}

  // True for the one caller that finds the refresh time passed; it moves the next chance 60 s
  // past the current time, so a failing token service is asked in the background at most once
  // a minute. A negative refresh time is never due.
  bool needsRefresh();
  int64_t nextRefresh() const { return next.load(); }

 private:
  std::atomic<int64_t> next;
};

// What a cache record offers: the token, the time of its background refresh, and the
// validity test, which follows the expiry rules of its kind.
template <class Record>
concept TokenRecord = requires(const Record& record) {
  { record.AccessToken } -> std::convertible_to<std::string>;
  { record.RefreshTime } -> std::convertible_to<int64_t>;
  { record.isTokenValid() } -> std::same_as<bool>;
};

// What a failed fetch does to the stored token.
enum class FailedFetch { KeepsToken, EmptiesCache };

template <TokenRecord Record>
class TokenCache {
 public:
  // One exchange with the token service, made into a record.
  using Fetch = std::function<platform::Result<std::shared_ptr<const Record>>()>;

  TokenCache(FailedFetch onFailure, Fetch fetch) : onFailure(onFailure), fetch(std::move(fetch)) {}

  // The cached token, fetched first when there is no valid one. A failed fetch returns its error
  // (an SDKProblem in it relabelled "request-token-fail"); a fetch that brought no token, an
  // SDKProblem "no-token".
  // `owner` holds this cache: a background fetch keeps it alive until the fetch is done.
  platform::Result<std::string> GetToken(std::shared_ptr<const void> owner);

  std::shared_ptr<const Record> getTokenData() const;
  void setTokenData(std::shared_ptr<const Record> data);

 private:
  // A stored record with its own refresh schedule, so that a caller who tests the refresh
  // time of a record that was replaced meanwhile moves that record's chance, not the new one's.
  struct Entry {
    explicit Entry(std::shared_ptr<const Record> data) : record(std::move(data)), refresh(record->RefreshTime) {}
    std::shared_ptr<const Record> record;
    RefreshSchedule refresh;
  };

  std::shared_ptr<Entry> entry() const;
  platform::Error synchronizedRequestToken();
  platform::Error invokeRequestTokenData();

  // One for all caches of a kind, so that the whole process sends one synchronous token
  // request of a kind at a time. Lock order: requestTokenMutex, then a cache's tokenDataMutex.
  static inline std::mutex requestTokenMutex;

  const FailedFetch onFailure;
  const Fetch fetch;
  mutable std::mutex tokenDataMutex;
  std::shared_ptr<Entry> tokenData;  // null while no token is stored
};

template <TokenRecord Record>
platform::Result<std::string> TokenCache<Record>::GetToken(std::shared_ptr<const void> owner) {
  Logger& log = sdkLogger();
  auto cached = entry();
  if (!cached || !cached->record->isTokenValid()) {
    log.Debug("Performing synchronous token fetch...");
    if (platform::Error err = synchronizedRequestToken())
      return std::unexpected(RepurposeSDKProblem(err, "request-token-fail"));
  } else if (cached->refresh.needsRefresh()) {
    log.Debug("Performing background asynchronous token fetch...");
    // The fetch holds the owner, so the caller dropping its reference never leaves the fetch
    // with freed state; its result is discarded.
    std::thread([this, keepAlive = std::move(owner)] { (void)invokeRequestTokenData(); }).detach();
  } else {
    log.Debug("Using cached access token...");
  }
  auto current = getTokenData();
  if (current && !current->AccessToken.empty()) return current->AccessToken;
  return std::unexpected(SDKErrorf(platform::NewError("Error while trying to get access token"), "",
                                   "no-token", coreComponent()));
}

template <TokenRecord Record>
std::shared_ptr<const Record> TokenCache<Record>::getTokenData() const {
  auto stored = entry();
  return stored ? stored->record : nullptr;
}

template <TokenRecord Record>
void TokenCache<Record>::setTokenData(std::shared_ptr<const Record> data) {
  auto stored = data ? std::make_shared<Entry>(std::move(data)) : nullptr;
  std::lock_guard lock(tokenDataMutex);
  tokenData = std::move(stored);
}

template <TokenRecord Record>
std::shared_ptr<typename TokenCache<Record>::Entry> TokenCache<Record>::entry() const {
  std::lock_guard lock(tokenDataMutex);
  return tokenData;
}

template <TokenRecord Record>
platform::Error TokenCache<Record>::synchronizedRequestToken() {
  std::lock_guard lock(requestTokenMutex);
  auto cached = entry();
  if (cached && cached->record->isTokenValid()) return nullptr;  // fetched while this task waited
  return invokeRequestTokenData();
}

template <TokenRecord Record>
platform::Error TokenCache<Record>::invokeRequestTokenData() {
  auto data = fetch();
  if (!data) {
    if (onFailure == FailedFetch::EmptiesCache) setTokenData(nullptr);
    return data.error();
  }
  setTokenData(std::move(*data));
  return nullptr;
}

}  // namespace tarnwick::core
