// Where a session's requests for one URL text go, and when they stop.
//
// The plan holds the candidates of the text ("u1|u2": alternatives, tried one
// after another), the attempts made on the current candidate, the redirect
// target the candidate led to and the redirects followed in a row. After each
// outcome of a request it answers what comes next: the same URL again, the next
// candidate, the redirect's target, or giving up; Url() is then where the next
// request goes. The rules say how a session counts:
//
//     outcome ──> RequestPlan (rules) ──> Retry          ┐
//     (failed,                            NextCandidate  ├─> request Url()
//      redirect + Location,               FollowRedirect ┘
//      answered)                          GiveUp ──> the session's failure
//
// A redirect's Location is converted from UTF-8 to the system code page, where
// the library keeps its URL texts, and resolved against the URL that answered.
//
// A value: copied and replaced freely. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct RequestRules {
  // How a URL text becomes candidates: taken whole, only the text before its
  // first "|" (even when that is empty), or each non-empty "|" piece.
  enum class Alternatives { Whole, First, Each };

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
};

// The rules of the library's sessions, side by side.
namespace requestrules {

// The host's download list: one URL, no retry, redirects followed.
inline constexpr RequestRules kListDownload{RequestRules::Alternatives::Whole, 1, false, 10, true};
// The host's size check: the first alternative only; a redirect is one of three
// attempts and its target stays for the attempts after it.
inline constexpr RequestRules kSizeCheck{RequestRules::Alternatives::First, 3, true, 10, false};
// The direct route's download: three requests per alternative; a redirect's
// target starts a fresh count, at most ten redirects in a row.
inline constexpr RequestRules kDirectDownload{RequestRules::Alternatives::Each, 3, false, 10, true};
// The direct route's size check: like the host's, over every alternative.
inline constexpr RequestRules kDirectSizeCheck{RequestRules::Alternatives::Each, 3, true, 10, false};

}  // namespace requestrules

class RequestPlan {
 public:
  enum class Next { Retry, NextCandidate, FollowRedirect, GiveUp };
  enum class Why { None, AttemptsUsedUp, TooManyRedirects, UnusableLocation };
  struct Decision {
    Next next = Next::Retry;
    Why why = Why::None;
    bool operator==(const Decision&) const = default;
  };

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

  // A request to Url() goes out: it counts as an attempt.
  void Begin();
  // The request failed (no answer, an unusable answer, a lost connection).
  Decision Failed();
  // The request was answered with a redirect to location (raw, as received).
  Decision Redirected(std::string_view location);
  // The request was answered with something other than a redirect.
  void Answered() { redirects_ = 0; }

 private:
  // The candidate is used up for why: on to the next one, or give up.
  Decision UsedUp(Why why);

  RequestRules rules_;
  // Never empty: a text without any URL gives one empty candidate, whose
  // requests fail like those of any URL that cannot be opened.
  std::vector<std::string> candidates_{std::string()};
  size_t index_ = 0;
  std::string target_;
  int attempts_ = 0;
  int redirects_ = 0;
};
