#include "downloadlib/http/RequestPlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Next = RequestPlan::Next;
using Why = RequestPlan::Why;

// One request and its outcome: "failed", "moved bytes, failed",
// "unreachable", "answered" (no decision), or "redirect <Location>"; then what
// the plan decides, where the next request goes and, for a retry, the wait
// before it without its jitter (at most a quarter more).
struct Step {
  std::string outcome;
  Next next = Next::Retry;
  Why why = Why::None;
  std::string url;
  uint32_t waitMs = 0;
};

struct Case {
  const char* sentence;
  RequestRules rules;
  std::string text;
  std::vector<std::string> candidates;
  std::vector<Step> steps;
  // When given: which of 301, 302, 303, 307, 308 the plan follows.
  std::vector<int> redirects = {};
};

std::vector<Step> times(int n, const Step& step) { return std::vector<Step>(n, step); }

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Step kRetryA{"failed", Next::Retry, Why::None, "http://a/f"};
const Step kRedirectA{"redirect /r", Next::FollowRedirect, Why::None, "http://a/r"};

TEST(RequestPlanTest, EachSessionsRulesDecideWhatFollowsAnOutcome) {
  using namespace requestrules;
  const std::vector<std::string> ab{"http://a/f", "http://b/f"};
  const Case cases[] = {
      {"the direct download tries each alternative three times, then gives up at the last URL tried",
       kDirectDownload, "http://a/f|http://b/f", ab,
       {{"failed", Next::Retry, Why::None, "http://a/f", 1000}, {"failed", Next::Retry, Why::None, "http://a/f", 2000},
        {"failed", Next::NextCandidate, Why::AttemptsUsedUp, "http://b/f"},
        {"failed", Next::Retry, Why::None, "http://b/f", 1000}, {"failed", Next::Retry, Why::None, "http://b/f", 2000},
        {"failed", Next::GiveUp, Why::AttemptsUsedUp, "http://b/f"}}},
      {"a request that moved bytes is not charged, and the waits start over after it", kDirectDownload,
       "http://a/f", {"http://a/f"},
       {{"failed", Next::Retry, Why::None, "http://a/f", 1000}, {"failed", Next::Retry, Why::None, "http://a/f", 2000},
        {"moved bytes, failed", Next::Retry, Why::None, "http://a/f", 1000},
        {"moved bytes, failed", Next::Retry, Why::None, "http://a/f", 1000},
        {"failed", Next::GiveUp, Why::AttemptsUsedUp, "http://a/f"}}},
      {"the waits grow to four times the first at most",
       RequestRules{.attemptsPerCandidate = 5, .firstRetryWaitMs = 1000}, "http://a/f", {"http://a/f"},
       {{"failed", Next::Retry, Why::None, "http://a/f", 1000}, {"failed", Next::Retry, Why::None, "http://a/f", 2000},
        {"failed", Next::Retry, Why::None, "http://a/f", 4000}, {"failed", Next::Retry, Why::None, "http://a/f", 4000},
        {"failed", Next::GiveUp, Why::AttemptsUsedUp, "http://a/f"}}},
      {"requests that moved bytes are bounded all the same", RequestRules{.maxRequestsPerCandidate = 3}, "http://a/f",
       {"http://a/f"},
       {{"moved bytes, failed", Next::Retry, Why::None, "http://a/f"},
        {"moved bytes, failed", Next::Retry, Why::None, "http://a/f"},
        {"moved bytes, failed", Next::GiveUp, Why::AttemptsUsedUp, "http://a/f"}}},
      {"empty alternatives are dropped", kDirectDownload, "|http://a/f||http://b/f|", ab, {}},
      {"spaces around alternatives are trimmed, as the engine does", kDirectDownload, " http://a/f | http://b/f", ab,
       {}},
      {"a text without any URL has one empty candidate", kDirectSizeCheck, "||", {""},
       {{"failed", Next::Retry, Why::None, "", 1000}}},
      {"the host's size check tries every alternative too", kSizeCheck, "|http://a/f|http://b/f", ab,
       {kRetryA, kRetryA, {"failed", Next::NextCandidate, Why::AttemptsUsedUp, "http://b/f"}}},
      {"an unreachable host uses its candidate up at once", kSizeCheck, "http://a/f|http://b/f", ab,
       {{"unreachable", Next::NextCandidate, Why::Unreachable, "http://b/f"},
        {"unreachable", Next::GiveUp, Why::Unreachable, "http://b/f"}}},
      {"the list download takes its text whole and does not retry", kListDownload, "http://a/f|x", {"http://a/f|x"},
       {{"failed", Next::GiveUp, Why::AttemptsUsedUp, "http://a/f|x"}}},
      {"a direct download's redirect starts a fresh count at its target, resolved against the URL that answered",
       kDirectDownload, "http://a/d/f|http://b/f", {"http://a/d/f", "http://b/f"},
       {{"failed", Next::Retry, Why::None, "http://a/d/f", 1000},
        {"failed", Next::Retry, Why::None, "http://a/d/f", 2000},
        {"redirect ../g/./h", Next::FollowRedirect, Why::None, "http://a/g/h"},
        {"failed", Next::Retry, Why::None, "http://a/g/h", 1000},
        {"failed", Next::Retry, Why::None, "http://a/g/h", 2000},
        {"failed", Next::NextCandidate, Why::AttemptsUsedUp, "http://b/f"}}},
      {"the eleventh redirect in a row uses the candidate up", kDirectDownload, "http://a/f|http://b/f", ab,
       times(10, kRedirectA) + std::vector<Step>{{"redirect /r", Next::NextCandidate, Why::TooManyRedirects,
                                                  "http://b/f"}}},
      {"an answer that is not a redirect breaks the row", kDirectDownload, "http://a/f", {"http://a/f"},
       times(10, kRedirectA) + std::vector<Step>{{"answered", {}, {}, "http://a/r"}, kRedirectA}},
      {"a failure does not break the row", kDirectDownload, "http://a/f|http://b/f", ab,
       times(5, kRedirectA) + std::vector<Step>{{"failed", Next::Retry, Why::None, "http://a/r", 1000}} +
           times(5, kRedirectA) +
           std::vector<Step>{{"redirect /r", Next::NextCandidate, Why::TooManyRedirects, "http://b/f"}}},
      {"the list download fails at the eleventh redirect", kListDownload, "http://a/f", {"http://a/f"},
       times(10, kRedirectA) + std::vector<Step>{{"redirect /r", Next::GiveUp, Why::TooManyRedirects, "http://a/r"}}},
      {"a Location that names no URL ends a download at once", kDirectDownload, "http://a/f|http://b/f", ab,
       {{"redirect ", Next::GiveUp, Why::UnusableLocation, "http://a/f"}}},
      {"a size check's redirect is an attempt and its target stays for the next ones", kSizeCheck,
       "http://a/f", {"http://a/f"},
       {kRedirectA, {"failed", Next::Retry, Why::None, "http://a/r"},
        {"failed", Next::GiveUp, Why::AttemptsUsedUp, "http://a/r"}}},
      {"a redirect on the candidate's last attempt moves on to the next candidate", kDirectSizeCheck,
       "http://a/f|http://b/f", ab,
       {kRedirectA, kRedirectA, {"redirect /r", Next::NextCandidate, Why::AttemptsUsedUp, "http://b/f"}}},
      {"a size check's unusable Location is a failed attempt back at the candidate", kSizeCheck, "http://a/f",
       {"http://a/f"}, {kRedirectA, {"redirect ", Next::Retry, Why::None, "http://a/f"}}},
      {"the direct route follows every redirect status", kDirectDownload, "http://a/f", {"http://a/f"}, {},
       {301, 302, 303, 307, 308}},
      {"the list download follows every redirect status too", kListDownload, "http://a/f", {"http://a/f"}, {},
       {301, 302, 303, 307, 308}},
      {"so does the host's size check", kSizeCheck, "http://a/f", {"http://a/f"}, {}, {301, 302, 303, 307, 308}},
      {"a redirect from https to http is refused like a failed request", kDirectDownload,
       "https://a/f|https://b/f", {"https://a/f", "https://b/f"},
       {{"redirect http://a/g", Next::Retry, Why::LeavesHttps, "https://a/f", 1000},
        {"redirect HTTP://a/g", Next::Retry, Why::LeavesHttps, "https://a/f", 2000},
        {"redirect http://a/g", Next::NextCandidate, Why::LeavesHttps, "https://b/f"}}},
      {"and so by every session's rules", kListDownload, "https://a/f", {"https://a/f"},
       {{"redirect //c/g", Next::FollowRedirect, Why::None, "https://c/g"},
        {"redirect http://a/g", Next::GiveUp, Why::LeavesHttps, "https://c/g"}}},
      {"a redirect to https or within http is followed", kSizeCheck, "http://a/f", {"http://a/f"},
       {{"redirect https://b/g", Next::FollowRedirect, Why::None, "https://b/g"},
        {"redirect /h", Next::FollowRedirect, Why::None, "https://b/h"}}},
      {"a Location is read as UTF-8: a byte that is not UTF-8 becomes U+FFFD", kDirectDownload, "http://a/f",
       {"http://a/f"},
       {{"redirect /caf\xc3\xa9\xff", Next::FollowRedirect, Why::None, "http://a/caf\xc3\xa9\xef\xbf\xbd"}}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    RequestPlan plan(c.text, c.rules);
    EXPECT_EQ(plan.Candidates(), c.candidates);
    EXPECT_EQ(plan.Url(), c.candidates.front());
    int index = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE("step " + std::to_string(index++) + ": " + step.outcome);
      plan.Begin();
      if (step.outcome == "answered") {
        plan.Answered();
      } else {
        const RequestPlan::Decision decision =
            step.outcome == "failed"                ? plan.Failed()
            : step.outcome == "moved bytes, failed" ? plan.Failed(true)
            : step.outcome == "unreachable"         ? plan.UsedUp(Why::Unreachable)
                                                    : plan.Redirected(step.outcome.substr(sizeof "redirect"));
        EXPECT_EQ(decision.next, step.next);
        EXPECT_EQ(decision.why, step.why);
        EXPECT_GE(decision.waitMs, step.waitMs);
        EXPECT_LE(decision.waitMs, step.waitMs + step.waitMs / 4);
      }
      EXPECT_EQ(plan.Url(), step.url);
    }
    if (!c.redirects.empty()) {
      std::vector<int> followed;
      for (int status : {200, 301, 302, 303, 304, 307, 308}) {
        if (plan.IsRedirect(status)) followed.push_back(status);
      }
      EXPECT_EQ(followed, c.redirects);
    }
  }
}

}  // namespace
