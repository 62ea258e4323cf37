#include "cli/CDownloadCommand.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "app/common/DisplayFormat.h"
#include "app/common/DownloadList.h"
#include "cli/QdxdlProgress.h"
#include "downloadlib/api/DownloadLib.h"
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
    g_interrupted.store(false);
    oldInt_ = std::signal(SIGINT, onInterrupt);
    oldTerm_ = std::signal(SIGTERM, onInterrupt);
  }
  ~InterruptHandlers() {
    std::signal(SIGINT, oldInt_);
    std::signal(SIGTERM, oldTerm_);
  }
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;

 private:
  void (*oldInt_)(int) = SIG_DFL;
  void (*oldTerm_)(int) = SIG_DFL;
};

std::string sizeText(int64_t bytes) { return FormatByteSize(static_cast<double>(bytes)); }

std::string absoluteFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(folder, ec);
  if (ec) path = folder;
  std::string text = path.lexically_normal().string();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

void writeOut(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

intptr_t CDownloadCommand::EventTarget::procedure(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == LIB_EVENT_MESSAGE) owner_.OnLibraryEvent(static_cast<int>(wParam), lParam);
  return 0;
}

void CDownloadCommand::LoopWindow::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  target_.post(message, wParam, lParam);
}

CDownloadCommand::CDownloadCommand(QdxdlOptions options)
    : options_(std::move(options)), folder_(absoluteFolder(options_.folder)) {}

CDownloadCommand::~CDownloadCommand() = default;

int CDownloadCommand::Run() {
  terminal_ = sys::isTerminal(kStdout);

  // A folder that cannot be made is known before anything is fetched.
  const sys::FileError made = sys::createFolders(folder_);
  if (made != sys::FileError::Ok || !sys::folderExists(folder_)) {
    Report("cannot create the folder " + folder_ + ": " +
           (made == sys::FileError::Ok ? "not a folder" : sys::describe(made)));
    return kQdxdlFailed;
  }

  InterruptHandlers handlers;
  loop_ = sys::MessageLoop::current();
  target_ = std::make_unique<EventTarget>(loop_, *this);
  window_ = std::make_unique<LoopWindow>(*target_);
  const uint32_t pollTimer = loop_->setTimer(kInterruptPollMs, [this] { OnInterruptPoll(); });
  uint32_t pipeTimer = 0;
  if (!terminal_ && !options_.quiet) pipeTimer = loop_->setTimer(kPipeLineMs, [this] { OnPipeTick(); });

  const int started = LibInitialize(window_.get(), nullptr, nullptr);
  if (started != LIB_OK) {
    End(kQdxdlFailed, "the download library did not start (result " + std::to_string(started) + ")");
  } else if (LibDownloadData(options_.listUrl.c_str()) != LIB_OK) {
    End(kQdxdlFailed, "cannot fetch the download list from " + options_.listUrl);
  }
  loop_->run();

  loop_->killTimer(pollTimer);
  if (pipeTimer) loop_->killTimer(pipeTimer);
  StopJob();
  LibFinalize();
  // The library has stopped posting: the target may go.
  window_.reset();
  target_.reset();
  if (status_ == kQdxdlComplete) PrintSummary();
  return status_;
}

// ---- Library events -------------------------------------------------------------

void CDownloadCommand::OnLibraryEvent(int code, intptr_t param) {
  if (ended_) return;
  if (LibIsJobEvent(code) && (param == 0 || param != job_)) return;
  switch (code) {
    case LIB_EVENT_JOB_SIZE_INFO: {
      JobSizeInfo info{};
      LibGetJobSizeInfo(job_, &info);
      break;
    }
    case LIB_EVENT_JOB_PROGRESS:
      OnProgress();
      break;
    case LIB_EVENT_FILE_DONE:
      OnFileDone();
      break;
    case LIB_EVENT_JOB_FINISHED:
      OnJobFinished();
      break;
    case LIB_EVENT_JOB_NOTICE:
      OnNotice();
      break;
    case LIB_EVENT_DATA_DONE:
      OnListData();
      break;
    case LIB_EVENT_DATA_FAILED:
      End(kQdxdlFailed, "cannot fetch the download list from " + options_.listUrl);
      break;
    case LIB_EVENT_ASK_RESUME:
      // Nobody is there to ask: keep what was received, for every file.
      LibAnswerResume(job_, 1, 1);
      break;
    case LIB_EVENT_SIZE_CHECK_DONE:
      OnSizeKnown();
      break;
    case LIB_EVENT_SIZE_CHECK_FAILED:
      End(kQdxdlFailed, "checking the file sizes failed: a listed file cannot be reached or has no size");
      break;
    default:
      break;
  }
}

void CDownloadCommand::OnListData() {
  int64_t length = 0;
  std::string data;
  if (LibGetDataSize(&length) == LIB_OK && length > 0) {
    try {
      data.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
      End(kQdxdlFailed, "the download list is too large (" + sizeText(length) + ")");
      return;
    }
    DataBuffer buffer{data.data(), length};
    if (LibGetData(&buffer) != LIB_OK) data.clear();
  }

  DownloadList list = ParseDownloadList(data);
  if (list.status == DownloadListStatus::LineTooLong) {
    End(kQdxdlFailed, "the download list has a line over " + std::to_string(kMaxDownloadListLineBytes) +
                          " bytes: " + options_.listUrl + " is not a download list");
    return;
  }
  if (list.lines.empty()) {
    End(kQdxdlFailed, "the download list at " + options_.listUrl + " names no file");
    return;
  }
  lines_ = std::move(list.lines);

  for (const DownloadListLine& line : lines_) {
    if (LibAddSizeCheckUrl(line.c_str()) != LIB_OK) {
      End(kQdxdlFailed, "checking the file sizes failed: " + line + " was refused");
      return;
    }
  }
  if (const int result = LibStartSizeCheck(); result != LIB_OK) {
    End(kQdxdlFailed, "checking the file sizes failed (result " + std::to_string(result) + ")");
  }
}

void CDownloadCommand::OnSizeKnown() {
  LibGetCheckedTotalSize(&checkedTotal_);
  // The route checks each file again as it goes, but a run that cannot fit should
  // not begin at all. Files of an earlier run are emptied when the job opens
  // them, so their space counts as free.
  int64_t free = sys::freeBytes(folder_);
  for (const DownloadListLine& line : lines_) {
    if (free < 0) break;
    const size_t slash = line.find_last_of("/\\");
    if (slash == std::string::npos || slash + 1 == line.size()) continue;
    free += std::max<int64_t>(sys::fileSize(folder_ + line.substr(slash + 1)), 0);
  }
  if (free >= 0 && free < checkedTotal_) {
    End(kQdxdlFailed, "not enough space in " + folder_ + ": " + sizeText(checkedTotal_) + " needed, " + sizeText(free) +
                          " free");
    return;
  }
  if (!options_.quiet) {
    writeOut(std::to_string(lines_.size()) + (lines_.size() == 1 ? " file, " : " files, ") + sizeText(checkedTotal_) +
             ", into " + folder_ + "\n");
  }
  StartJob();
}

void CDownloadCommand::StartJob() {
  LibSetEngineString(folder_.c_str());
  LibCreateJob(&job_, nullptr, folder_.c_str());
  LibSetJobEngineFlag(job_);
  for (const DownloadListLine& line : lines_) {
    const int added = LibAddFile(job_, line.c_str(), folder_.c_str(), nullptr, -1, 1);
    if (added == LIB_OK) continue;
    if (added == LIB_ERR_NO_FOLDER) {
      End(kQdxdlFailed, "cannot create the folder " + folder_);
    } else if (added == LIB_ERR_FAILED) {
      End(kQdxdlFailed, "the download list names the same file twice: " + line);
    } else {
      End(kQdxdlFailed, "cannot add " + line + " to the download (result " + std::to_string(added) + ")");
    }
    return;
  }
  jobStart_ = std::chrono::steady_clock::now();
  const int started = LibStartJob(job_, options_.slow ? 0 : 1);
  if (started == LIB_ERR_NETWORK_DOWN) {
    End(kQdxdlFailed, "the download did not start: there is no network connection");
  } else if (started != LIB_OK) {
    End(kQdxdlFailed, "the download did not start (result " + std::to_string(started) + ")");
  }
}

void CDownloadCommand::OnProgress() {
  JobProgressInfo info{};
  if (LibGetJobProgress(job_, &info) != LIB_OK) return;
  progress_ = info;
  haveProgress_ = true;
  if (terminal_ && !options_.quiet) DrawLiveLine();
}

void CDownloadCommand::OnFileDone() {
  FileDoneInfo info{};
  LibPopFileDone(job_, &info);
  const std::string text(info.text, strnlen(info.text, sizeof info.text));
  const size_t comma = text.find(',');
  donePaths_.push_back(comma == std::string::npos ? text : text.substr(comma + 1));
}

void CDownloadCommand::OnJobFinished() {
  JobFinishInfo info{};
  LibGetJobFinish(job_, &info);
  jobSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - jobStart_).count();
  StopJob();
  if (info.result != 0) {
    End(kQdxdlFailed, "the download ended with code " + std::to_string(info.result));
    return;
  }
  size_t complete = 0;
  int64_t onDisk = 0;
  for (const std::string& path : donePaths_) {
    if (sys::fileExists(path)) ++complete;
    onDisk += std::max<int64_t>(sys::fileSize(path), 0);
  }
  if (complete < lines_.size()) {
    End(kQdxdlFailed, "only " + std::to_string(complete) + " of " + std::to_string(lines_.size()) +
                          " files are complete in " + folder_);
    return;
  }
  // The servers announced these sizes a moment ago; a file that differs is not
  // the file that was listed.
  if (onDisk != checkedTotal_) {
    End(kQdxdlFailed, "the files in " + folder_ + " hold " + std::to_string(onDisk) + " bytes where the servers announced " +
                          std::to_string(checkedTotal_));
    return;
  }
  End(kQdxdlComplete, "");
}

void CDownloadCommand::OnNotice() {
  int length = 0;
  LibGetNoticeLength(job_, &length);
  std::vector<char> buffer(static_cast<size_t>(std::max(length, 0)), '\0');
  JobNotice notice{LIB_NOTICE_NONE, buffer.empty() ? nullptr : buffer.data()};
  LibPopNotice(job_, &notice);
  const std::string text = buffer.empty() ? std::string() : std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));

  switch (notice.code) {
    case LIB_NOTICE_NONE:
      break;
    case LIB_NOTICE_DISK_FULL: {
      int64_t remaining = 0;
      LibGetRemainingSize(job_, &remaining);
      End(kQdxdlFailed, "not enough space in " + folder_ + " for the remaining " + sizeText(remaining) +
                            (text.empty() ? "" : " (writing " + text + ")"));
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
      End(kQdxdlFailed, "download failed: " + (text.empty() ? std::string("no reason given") : text));
      break;
    default:
      Report("notice " + std::to_string(notice.code) + (text.empty() ? "" : ": " + text));
      break;
  }
}

// ---- Timers ---------------------------------------------------------------------

void CDownloadCommand::OnInterruptPoll() {
  if (!ended_ && g_interrupted.load()) End(kQdxdlInterrupted, "interrupted: the download was stopped");
}

void CDownloadCommand::OnPipeTick() {
  if (!ended_ && haveProgress_) writeOut(FormatProgressLine(progress_, static_cast<int>(lines_.size())) + "\n");
}

// ---- Ending and output ----------------------------------------------------------

void CDownloadCommand::End(int status, const std::string& reason) {
  if (ended_) return;
  ended_ = true;
  status_ = status;
  if (liveLineShown_) {
    // The last state of the live line stays on screen.
    writeOut("\n");
    liveLineShown_ = false;
  }
  if (!reason.empty()) Report(reason);
  loop_->postQuit();
}

void CDownloadCommand::StopJob() {
  if (!job_) return;
  LibStopJob(job_, 0);
  LibDeleteJob(job_);
  job_ = 0;
}

void CDownloadCommand::Report(const std::string& line) {
  ClearLiveLine();
  std::fprintf(stderr, "qdxdl: %s\n", line.c_str());
  std::fflush(stderr);
  if (haveProgress_ && !ended_ && terminal_ && !options_.quiet) DrawLiveLine();
}

void CDownloadCommand::DrawLiveLine() {
  const int columns = sys::terminalColumns(kStdout);
  const std::string line = FormatProgressLine(progress_, static_cast<int>(lines_.size()));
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
  int64_t bytes = 0;
  for (const std::string& path : donePaths_) bytes += std::max<int64_t>(sys::fileSize(path), 0);
  const double seconds = jobSeconds_;
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  writeOut("done: " + std::to_string(donePaths_.size()) + (donePaths_.size() == 1 ? " file, " : " files, ") +
           sizeText(bytes) + " in " + FormatDuration(static_cast<int64_t>(seconds + 0.5)) + " (" +
           FormatByteRate(rate) + ") in " + folder_ + "\n");
}
