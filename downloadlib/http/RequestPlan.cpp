#include "downloadlib/http/RequestPlan.h"

#include <algorithm>
#include <atomic>
#include <random>

#include "downloadlib/http/HttpUrl.h"
#include "downloadlib/rules/UrlAlternatives.h"
#include "ndx/nodrixqos/core/tvCString.h"
#include "ndx/nodrixqos/core/tvTextConvert.h"

namespace {

std::atomic<bool> g_retryWaits{true};

// Doublings of the first wait at most: 1, 2, 4 times it.
constexpr int kMaxWaitDoublings = 2;

// The wait before the retry after failures failed requests in a row.
uint32_t retryWait(uint32_t firstMs, int failures) {
  if (firstMs == 0 || !g_retryWaits.load()) return 0;
  const uint32_t wait = firstMs << std::min(failures - 1, kMaxWaitDoublings);
  thread_local std::minstd_rand random{std::random_device{}()};
  return wait + std::uniform_int_distribution<uint32_t>(0, wait / 4)(random);
}

std::vector<std::string> candidatesOf(std::string_view text, RequestRules::Alternatives alternatives) {
  std::vector<std::string> out;
  switch (alternatives) {
    case RequestRules::Alternatives::Whole:
      out.emplace_back(text);
      break;
    case RequestRules::Alternatives::Each:
      out = splitUrlAlternatives(text);
      if (out.empty()) out.emplace_back();
      break;
  }
  return out;
}

// The URL a Location value names, in the system code page; empty when none.
std::string resolveLocation(const std::string& base, std::string_view location) {
  const tvCString raw(std::string(location).c_str());
  tvCString converted;
  tvUtf8ToAnsi(raw, converted);
  return httpurl::ResolveReference(base, converted.c_str());
}

// Whether url's scheme is https, in any letter case.
bool isHttps(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    // Setting bit 5 lowers ASCII letters and leaves ':' and '/' as they are.
    if ((url[i] | 0x20) != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

RequestPlan::RequestPlan(std::string_view urlText, const RequestRules& rules)
    : rules_(rules), candidates_(candidatesOf(urlText, rules.alternatives)) {}

void RequestPlan::SetRetryWaitsForTesting(bool enabled) { g_retryWaits = enabled; }

void RequestPlan::Begin() {
  ++attempts_;
  ++requests_;
}

bool RequestPlan::IsRedirect(int32_t status) const {
  // Servers move lists and files with any of the five.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

RequestPlan::Decision RequestPlan::Failed(bool movedBytes) {
  if (movedBytes) {
    --attempts_;
    failuresInARow_ = 0;
  }
  if (attempts_ >= rules_.attemptsPerCandidate || requests_ >= rules_.maxRequestsPerCandidate) {
    return UsedUp(Why::AttemptsUsedUp);
  }
  ++failuresInARow_;
  return {Next::Retry, Why::None, retryWait(rules_.firstRetryWaitMs, failuresInARow_)};
}

RequestPlan::Decision RequestPlan::Redirected(std::string_view location) {
  std::string next = resolveLocation(Url(), location);
  if (next.empty()) {
    if (rules_.giveUpOnUnusableLocation) return {Next::GiveUp, Why::UnusableLocation};
    target_.clear();
    return Failed();
  }
  if (rules_.refusesLeavingHttps && isHttps(Url()) && !isHttps(next)) {
    Decision decision = Failed();
    decision.why = Why::LeavesHttps;
    return decision;
  }
  if (++redirects_ > rules_.maxConsecutiveRedirects) return UsedUp(Why::TooManyRedirects);
  target_ = std::move(next);
  if (!rules_.redirectIsAttempt) {
    attempts_ = 0;
    requests_ = 0;
    failuresInARow_ = 0;
  } else if (attempts_ >= rules_.attemptsPerCandidate) {
    return UsedUp(Why::AttemptsUsedUp);
  }
  return {Next::FollowRedirect, Why::None};
}

RequestPlan::Decision RequestPlan::UsedUp(Why why) {
  // Giving up leaves Url() at the last URL tried, for the session's report.
  if (index_ + 1 >= candidates_.size()) return {Next::GiveUp, why};
  ++index_;
  attempts_ = 0;
  requests_ = 0;
  failuresInARow_ = 0;
  redirects_ = 0;
  target_.clear();
  return {Next::NextCandidate, why};
}
