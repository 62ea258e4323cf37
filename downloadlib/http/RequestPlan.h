// Where a session's requests for one URL text go, and when they stop.
//
// The plan holds the candidates of the text ("u1|u2": alternatives, tried one
// after another), the attempts made on the current candidate, the redirect
// target the candidate led to and the redirects followed in a row. After each
// outcome of a request it answers what comes next: the same URL again, the next
// candidate, the redirect's target, or giving up; Url() is then where the next
// request goes. The rules say how a session counts:
//
//     outcome ──> RequestPlan (rules) ──> Retry (wait)   ┐
//     (failed,                            NextCandidate  ├─> request Url()
//      redirect + Location,               FollowRedirect ┘
//      used up, answered)                 GiveUp ──> the session's failure
//
// A redirect's Location is converted from UTF-8 to the system code page, where
// the library keeps its URL texts, and resolved against the URL that answered.
//
// A value: copied and replaced freely. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct RequestRules {
  // How a URL text becomes candidates: taken whole, or each of its alternatives
  // (splitUrlAlternatives).
  enum class Alternatives { Whole, Each };

  Alternatives alternatives = Alternatives::Each;
  // Requests on one candidate (redirects aside, see below) before it is used up.
  int attemptsPerCandidate = 3;
  // True: following a redirect uses one of the candidate's attempts. False: the
  // redirect's target starts a fresh count of attempts.
  bool redirectIsAttempt = false;
  // Redirects followed one after another before the candidate is used up; a
  // response that is not a redirect (Answered) breaks the row.
  int maxConsecutiveRedirects = 10;
  // A Location that names no URL: true gives up at once; false counts a failed
  // attempt, and later attempts go back to the candidate itself.
  bool giveUpOnUnusableLocation = true;
  // True: a redirect from https to anything else is not followed but counts as
  // a failed attempt (what comes from it might have been changed on the way).
  bool refusesLeavingHttps = true;
  // The wait before the first retry of a candidate, doubled for each further
  // failed request in a row up to four times it, with up to a quarter more of
  // jitter so that many clients do not come back at once; 0 retries at once.
  // A request that moved bytes of the file starts the row over.
  uint32_t firstRetryWaitMs = 0;
  // A failed request that moved bytes of the file is not charged against the
  // candidate's attempts; this bounds all requests on one candidate all the same.
  int maxRequestsPerCandidate = 100;
};

// The rules of the library's sessions, side by side.
namespace requestrules {

// The host's download list: one URL, no retry.
inline constexpr RequestRules kListDownload{
    .alternatives = RequestRules::Alternatives::Whole,
    .attemptsPerCandidate = 1,
};
// The host's size check: every alternative; a redirect is one of
// three attempts and its target stays for the attempts after it.
inline constexpr RequestRules kSizeCheck{
    .redirectIsAttempt = true,
    .giveUpOnUnusableLocation = false,
};
// The direct route's download: three requests per alternative (one that moved
// bytes is free), waiting 1 and then 2 seconds between them; a redirect's
// target starts a fresh count, at most ten redirects in a row.
inline constexpr RequestRules kDirectDownload{
    .firstRetryWaitMs = 1000,
};
// The direct route's size check: every alternative; a redirect is one of the
// three attempts.
inline constexpr RequestRules kDirectSizeCheck{
    .redirectIsAttempt = true,
    .giveUpOnUnusableLocation = false,
    .firstRetryWaitMs = 1000,
};

}  // namespace requestrules

class RequestPlan {
 public:
  enum class Next { Retry, NextCandidate, FollowRedirect, GiveUp };
  enum class Why {
    None,
    AttemptsUsedUp,
    TooManyRedirects,
    UnusableLocation,
    LeavesHttps,
    Unreachable,
    UnusableAnswer,
  };
  struct Decision {
    Next next = Next::Retry;
    Why why = Why::None;
    // How long to wait before a Retry; 0 for the other answers.
    uint32_t waitMs = 0;
  };

  // Tests of other behaviours retry at once; true again restores the waits.
  // Any thread; read when a request fails.
  static void SetRetryWaitsForTesting(bool enabled);

  RequestPlan() = default;
  RequestPlan(std::string_view urlText, const RequestRules& rules);

  // Where the next (or the running) request goes: the redirect target, or the
  // candidate itself.
  const std::string& Url() const { return target_.empty() ? Candidate() : target_; }
  // The current candidate, before any redirect.
  const std::string& Candidate() const { return candidates_[index_]; }
  // The target the last redirect led to; empty when there is none.
  const std::string& RedirectTarget() const { return target_; }
  // Requests begun on the current candidate.
  int Attempts() const { return attempts_; }
  const std::vector<std::string>& Candidates() const { return candidates_; }

  // Whether a response with status is a redirect under the rules.
  bool IsRedirect(int32_t status) const;

  // A request to Url() goes out: it counts as an attempt.
  void Begin();
  // The request failed (no answer, an unusable answer, a lost connection);
  // movedBytes: it delivered bytes of the file before it failed.
  Decision Failed(bool movedBytes = false);
  // The request was answered with a redirect to location (raw, as received).
  // A redirect that leaves https is refused (LeavesHttps) and decided like a
  // failed request; Url() stays where it was.
  Decision Redirected(std::string_view location);
  // The request was answered with something other than a redirect.
  void Answered() { redirects_ = 0; }
  // The candidate is no use for why (its host is unreachable, or it answered
  // what another attempt would not change): on to the next one, or give up.
  Decision UsedUp(Why why);

 private:

  RequestRules rules_;
  // Never empty: a text without any URL gives one empty candidate, whose
  // requests fail like those of any URL that cannot be opened.
  std::vector<std::string> candidates_{std::string()};
  size_t index_ = 0;
  std::string target_;
  int attempts_ = 0;
  int requests_ = 0;
  int failuresInARow_ = 0;
  int redirects_ = 0;
};
