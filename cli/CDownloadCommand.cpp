/*
 * Runs one download list from the command line to an exit status, on a single message loop.
 * Library events are posted through LoopWindow to EventTarget and passed to the conductor, which
 * calls back into the presenter methods here. Timers on the same loop look for Ctrl-C and, when
 * the output is not a terminal, write progress lines. Once the loop runs, End fixes the status and
 * posts the quit that lets Run clean up. ended_ keeps later callbacks from changing the outcome,
 * and liveLineShown_ tells whether a line without its line feed is on the screen and must be dealt
 * with before other output.
 */
#include "cli/CDownloadCommand.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "app/common/DisplayFormat.h"
#include "app/common/DownloadList.h"
#include "cli/QdxdlProgress.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/File.h"
#include "sys/Terminal.h"

namespace {

constexpr int kStdout = 1;
// How often the main loop looks for a pending Ctrl-C.
constexpr uint32_t kInterruptPollMs = 100;
// One progress line per this period when the output is not a terminal.
constexpr uint32_t kPipeLineMs = 1000;

// Set by the signal handler, read by the loop's poll timer. A lock-free atomic is
// safe to store from a handler.
std::atomic<bool> g_interrupted{false};
// Stops the build on a platform where the flag would need a lock, which a signal handler must not
// wait for.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onInterrupt(int signal) {
  g_interrupted.store(true);
  // A second Ctrl-C while the job is being stopped ends the process at once.
  std::signal(signal, SIG_DFL);
}

// Installs the handlers for the life of a run and puts the old ones back.
class InterruptHandlers {
 public:
  InterruptHandlers() {
    // The flag is cleared before the handlers go in. The other way round, a signal arriving
    // between the two steps would be wiped out.
    g_interrupted.store(false);
    oldInt_ = std::signal(SIGINT, onInterrupt);
    oldTerm_ = std::signal(SIGTERM, onInterrupt);
  }
  ~InterruptHandlers() {
    std::signal(SIGINT, oldInt_);
    std::signal(SIGTERM, oldTerm_);
  }
  // A copy would put the old handlers back a second time, at the end of its own life.
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;

 private:
  void (*oldInt_)(int) = SIG_DFL;
  void (*oldTerm_)(int) = SIG_DFL;
};

std::string sharingPart(const std::string& summary) { return summary.empty() ? summary : "; " + summary; }

std::string sizeText(int64_t bytes) { return FormatByteSize(static_cast<double>(bytes)); }

// Makes the path absolute and removes "." and ".." by text alone, without looking at the disk,
// then makes sure it ends in "/". In /srv, "dl/../games" becomes "/srv/games/". When the absolute
// path cannot be found, the folder is used as it was given.
std::string absoluteFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(folder, ec);
  if (ec) path = folder;
  std::string text = path.lexically_normal().string();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

// Flushes at once because the live line has no line feed to push it out, and because text on the
// standard error output must not overtake it.
void writeOut(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

// The message carries the event code in wParam and the event's own parameter in lParam. Other
// messages are ignored.
intptr_t CDownloadCommand::EventTarget::procedure(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == LIB_EVENT_MESSAGE) owner_.OnLibraryEvent(static_cast<int>(wParam), lParam);
  return 0;
}

void CDownloadCommand::LoopWindow::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  target_.post(message, wParam, lParam);
}

// The initialisers follow the order of the members in the class: folder_ reads options_ after the
// move into it, and conductor_ is given a library_ that already exists.
CDownloadCommand::CDownloadCommand(QdxdlOptions options)
    : options_(std::move(options)),
      folder_(absoluteFolder(options_.folder)),
      conductor_(library_, *this, DownloadFailureRule::EndAtFirst) {}

CDownloadCommand::~CDownloadCommand() = default;

int CDownloadCommand::Run() {
  terminal_ = sys::isTerminal(kStdout);

  // A folder that cannot be made is known before anything is fetched.
  const sys::FileError made = sys::createFolders(folder_);
  // Both checks are needed: the call can report Ok while the path is still no folder, and then
  // there is no error to describe, so the message says "not a folder".
  if (made != sys::FileError::Ok || !sys::folderExists(folder_)) {
    Report("cannot create the folder " + folder_ + ": " +
           (made == sys::FileError::Ok ? "not a folder" : sys::describe(made)));
    return kQdxdlFailed;
  }

  InterruptHandlers handlers;
  loop_ = sys::MessageLoop::current();
  target_ = std::make_unique<EventTarget>(loop_, *this);
  window_ = std::make_unique<LoopWindow>(*target_);
  // Both timers capture this and are killed after the loop ends, before Run returns.
  const uint32_t pollTimer = loop_->setTimer(kInterruptPollMs, [this] { OnInterruptPoll(); });
  uint32_t pipeTimer = 0;
  if (!terminal_ && !options_.quiet) pipeTimer = loop_->setTimer(kPipeLineMs, [this] { OnPipeTick(); });

  // With the publisher's key set, nothing counts as downloaded that the
  // publisher's signed checksums do not vouch for.
  conductor_.SetPublisherKey(utGetSetting(utSetting::UpdatePublicKey));
  conductor_.Begin(window_.get(), options_.listUrl);
  loop_->run();

  loop_->killTimer(pollTimer);
  if (pipeTimer) loop_->killTimer(pipeTimer);
  // Finish runs while window_ and target_ still exist, since the library may post to them until it
  // has stopped. window_ then goes before target_, to which it holds a reference.
  conductor_.Finish();
  // The library has stopped posting: the target may go.
  window_.reset();
  target_.reset();
  if (status_ == kQdxdlComplete) PrintSummary();
  return status_;
}

// ---- What the conductor reports ---------------------------------------------------

void CDownloadCommand::OnLibraryEvent(int code, intptr_t param) {
  // Events still arriving after the end are dropped, so they cannot start another step of the
  // flow.
  if (!ended_) conductor_.OnLibraryEvent(code, param);
}

void CDownloadCommand::OnDownloadFailure(const DownloadFailureReport& failure) {
  // A failure while the run winds down (the job's deletion, the library's end)
  // is still told, without changing how the run ended.
  if (ended_) {
    Report(Describe(failure));
    return;
  }
  End(kQdxdlFailed, Describe(failure));
}

// failure.what picks the sentence; the result, sizes, line and call name fill in the details that
// this kind of failure has.
std::string CDownloadCommand::Describe(const DownloadFailureReport& failure) const {
  const std::string result = std::to_string(failure.result);
  const std::string& list = options_.listUrl;
  switch (failure.what) {
    case DownloadFailure::LibraryNotStarted:
      return "the download library did not start (result " + result + ")";
    case DownloadFailure::ListNotRequested:
    case DownloadFailure::ListNotFetched:
      return "cannot fetch the download list from " + list;
    case DownloadFailure::ListUnreadable:
      return "cannot read the download list from " + list + " (result " + result + ")";
    case DownloadFailure::ListTooLarge:
      return "the download list at " + list + " is too large (" + sizeText(failure.bytes) + "; at most " +
             sizeText(static_cast<int64_t>(kMaxDownloadListBytes)) + ")";
    case DownloadFailure::ListLineTooLong:
      return "the download list has a line over " + std::to_string(kMaxDownloadListLineBytes) + " bytes: " + list +
             " is not a download list";
    case DownloadFailure::ListEmpty:
      return "the download list at " + list + " names no file";
    case DownloadFailure::SizeCheckUrlRefused:
      return "checking the file sizes failed: " + failure.line + " was refused";
    case DownloadFailure::SizeCheckNotStarted:
      return "checking the file sizes failed (result " + result + ")";
    case DownloadFailure::SizeCheckFailed:
      // The most exact reason comes first: the library call that failed, then the line at fault,
      // then a general sentence. An empty call name means that no call is to blame.
      if (*failure.call) return "checking the file sizes failed (" + std::string(failure.call) + ": result " + result + ")";
      if (!failure.line.empty()) return "checking the file sizes failed: " + failure.line;
      return "checking the file sizes failed: a listed file cannot be reached or has no size";
    case DownloadFailure::NotEnoughSpace:
      return "not enough space in " + folder_ + ": " + sizeText(failure.bytes) + " needed, " +
             sizeText(failure.freeBytes) + " free";
    case DownloadFailure::FileRefused:
      if (failure.result == LIB_ERR_NO_FOLDER) return "cannot create the folder " + folder_;
      if (failure.result == LIB_ERR_FAILED) return "the download list names the same file twice: " + failure.line;
      return "cannot add " + failure.line + " to the download (result " + result + ")";
    case DownloadFailure::JobNotStarted:
      // The call name is a C string, so it is compared by its text; comparing the pointers would
      // not be reliable. LibStartJob itself is left out of the message, while an earlier call that
      // failed is named.
      if (std::string_view(failure.call) != "LibStartJob") {
        return "the download did not start (" + std::string(failure.call) + ": result " + result + ")";
      }
      if (failure.result == LIB_ERR_NETWORK_DOWN) return "the download did not start: there is no network connection";
      return "the download did not start (result " + result + ")";
    case DownloadFailure::LibraryCallFailed:
      return "the download library refused " + std::string(failure.call) + " (result " + result + ")";
  }
  return "the download failed";
}

void CDownloadCommand::OnSizeKnown(int64_t totalBytes) {
  // When the space check returns false, the method leaves before anything is printed or a job
  // started.
  if (!conductor_.CheckFreeSpace(folder_)) return;
  const size_t files = conductor_.Lines().size();
  if (!options_.quiet) {
    writeOut(std::to_string(files) + (files == 1 ? " file, " : " files, ") + sizeText(totalBytes) + ", into " +
             folder_ + "\n");
  }
  // The clock is read just before the job starts, so the summary's time and rate leave out the
  // list download and the size check.
  jobStart_ = std::chrono::steady_clock::now();
  conductor_.StartJob(folder_, options_.slow ? 0 : 1);
}

void CDownloadCommand::OnJobSizeInfo(const JobSizeInfo&) {}

// The latest report is kept even when nothing is drawn: OnPipeTick prints it once a second, and
// Report needs it to bring back the live line after a message.
void CDownloadCommand::OnJobProgress(const JobProgressInfo& info) {
  progress_ = info;
  haveProgress_ = true;
  if (terminal_ && !options_.quiet) DrawLiveLine();
}

void CDownloadCommand::OnFileDone(const std::string&) {}

void CDownloadCommand::OnJobFinished(const DownloadOutcome& outcome) {
  // Time and transfer figures are stored before End, because PrintSummary reads them after the
  // loop has ended. Only the Complete verdict leads to exit status 0.
  jobSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - jobStart_).count();
  transfer_ = outcome.transfer;
  switch (outcome.verdict) {
    case DownloadVerdict::Complete:
      End(kQdxdlComplete, "");
      break;
    case DownloadVerdict::EndedWithCode:
      End(kQdxdlFailed, "the download ended with code " + std::to_string(outcome.finish.result));
      break;
    case DownloadVerdict::FilesMissing:
      End(kQdxdlFailed, "only " + std::to_string(outcome.filesPresent) + " of " + std::to_string(outcome.filesListed) +
                            " files are complete in " + folder_);
      break;
    case DownloadVerdict::SizeDiffers:
      End(kQdxdlFailed, "the files in " + folder_ + " hold " + std::to_string(outcome.bytesOnDisk) +
                            " bytes where the servers announced " + std::to_string(outcome.bytesAnnounced));
      break;
    case DownloadVerdict::NotAsPublished:
      End(kQdxdlFailed, "not as the publisher signed it: " + outcome.reason);
      break;
  }
}

// A full disk or a failed job ends the run. Network notices and unknown codes are only told, and
// the run goes on.
void CDownloadCommand::OnJobNotice(const DownloadNotice& notice) {
  const std::string& text = notice.text;
  switch (notice.code) {
    case LIB_NOTICE_NONE:
      break;
    case LIB_NOTICE_DISK_FULL: {
      // The notice's text is the file's URL; the code says why.
      const std::string why = notice.largerThanAnnounced
                                  ? "disk full in " + folder_ + ", the files are larger than announced"
                                  : "disk full, not enough space in " + folder_ + " for the remaining " +
                                        sizeText(notice.remainingBytes);
      End(kQdxdlFailed, text.empty() ? why : text + ": " + why);
      break;
    }
    case LIB_NOTICE_NETWORK_DOWN:
      Report("the network connection was lost; still trying");
      break;
    case LIB_NOTICE_NETWORK_BACK:
      Report("the network connection is back");
      break;
    case LIB_NOTICE_JOB_FAILED:
      // The route has given up and waits; nothing more will come of this job.
      // Its text is the failed file's line, "<URL>: <why>".
      End(kQdxdlFailed, text.empty() ? std::string("download failed: no reason given") : text);
      break;
    default:
      Report("notice " + std::to_string(notice.code) + (text.empty() ? "" : ": " + text));
      break;
  }
}

void CDownloadCommand::AskResume(bool* resume, bool* applyToAll) {
  // Nobody is there to ask: keep what was received, for every file, unless the
  // command line said otherwise.
  *resume = options_.resume;
  *applyToAll = true;
}

void CDownloadCommand::OnEngineStatus(const EngineStatus& status) {
  if (ended_) return;
  if (status.step == EngineStep::Updating) {
    // Multiplying before the integer division keeps the tenths: 37 of 200 gives 370 / 200 = 1. An
    // unknown size gives 0, so it is told once and not at every call. Steps other than Updating
    // skip this filter.
    const int tenth = status.updateSize > 0 ? static_cast<int>(status.updateDone * 10 / status.updateSize) : 0;
    if (tenth == updateTenthShown_) return;
    updateTenthShown_ = tenth;
  }
  Report(FormatEngineStatus(status));
}

void CDownloadCommand::OnFilesChecking(int64_t done, int64_t total) {
  if (ended_) return;
  // With nothing to check, the tenth is 10 and the line says 100%. Otherwise it rounds down: 5 of
  // 8 gives 50 / 8 = 6, shown as 60%.
  const int tenth = total > 0 ? static_cast<int>(done * 10 / total) : 10;
  if (tenth == checkTenthShown_) return;
  checkTenthShown_ = tenth;
  Report("checking the files against SHA256SUMS: " + std::to_string(tenth * 10) + "%");
}

// ---- Timers ---------------------------------------------------------------------

void CDownloadCommand::OnInterruptPoll() {
  // The handler only sets a flag, because printing and building strings are not allowed in a
  // signal handler. That work is done here on the loop, at most about one poll period later when
  // the loop is free.
  if (!ended_ && g_interrupted.load()) End(kQdxdlInterrupted, "interrupted: the download was stopped");
}

void CDownloadCommand::OnPipeTick() {
  if (!ended_ && haveProgress_) writeOut(FormatProgressLine(progress_, static_cast<int>(conductor_.Lines().size())) + "\n");
}

// ---- Ending and output ----------------------------------------------------------

void CDownloadCommand::End(int status, const std::string& reason) {
  // The first end wins. Later calls change neither the status nor the output, so an interrupt is
  // not turned into a failure by what follows it.
  if (ended_) return;
  // Set before Report is called, so that Report does not draw the live line again below the final
  // message.
  ended_ = true;
  status_ = status;
  if (liveLineShown_) {
    // The last state of the live line stays on screen.
    writeOut("\n");
    // Cleared so that the ClearLiveLine call in Report leaves the finished line alone.
    liveLineShown_ = false;
  }
  if (!reason.empty()) Report(reason);
  loop_->postQuit();
}

// The live line is on the standard output and the message on the standard error output, but both
// can share one screen. So the line is erased first, and drawn again afterwards only while the run
// is still going.
void CDownloadCommand::Report(const std::string& line) {
  ClearLiveLine();
  std::fprintf(stderr, "qdxdl: %s\n", line.c_str());
  std::fflush(stderr);
  if (haveProgress_ && !ended_ && terminal_ && !options_.quiet) DrawLiveLine();
}

void CDownloadCommand::DrawLiveLine() {
  const int columns = sys::terminalColumns(kStdout);
  // One column is left free, 79 of 80 for example, because a line that wraps cannot be overwritten
  // by going back with a carriage return.
  const std::string line = FormatProgressLine(progress_, static_cast<int>(conductor_.Lines().size()));
  // Erase to the end of the line: the new text may be shorter than the old.
  writeOut("\r" + FitToColumns(line, columns > 1 ? columns - 1 : 0) + "\x1b[K");
  liveLineShown_ = true;
}

void CDownloadCommand::ClearLiveLine() {
  if (!liveLineShown_) return;
  writeOut("\r\x1b[K");
  liveLineShown_ = false;
}

void CDownloadCommand::PrintSummary() {
  if (options_.quiet) return;
  const std::vector<std::string>& done = conductor_.DonePaths();
  int64_t bytes = 0;
  // A negative size counts as 0, so a file that cannot be measured does not lower the total.
  for (const std::string& path : done) bytes += std::max<int64_t>(sys::fileSize(path), 0);
  const double seconds = jobSeconds_;
  // The rate uses the exact seconds and is 0 when no time was measured, which avoids a division by
  // zero. The time shown is rounded to the nearest second: 12.6 + 0.5 is cut to 13.
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  writeOut("done: " + std::to_string(done.size()) + (done.size() == 1 ? " file, " : " files, ") +
           sizeText(bytes) + " in " + FormatDuration(static_cast<int64_t>(seconds + 0.5)) + " (" +
           FormatByteRate(rate) + ") in " + folder_ + sharingPart(FormatSharingSummary(transfer_)) + "\n");
}
