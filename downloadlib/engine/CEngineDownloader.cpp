/*
 * Runs jobs through the engine, a separate local process reached over a loopback connection.
 * Launch makes a launcher, whose ready event calls Connect; once OnEngineConnected has checked the
 * peer, the held jobs go out through Start, which files a Record for each. The engine's messages
 * find that Record by job id and become reports to the manager. When the connection closes,
 * HandleClosed drops the records and launches again, until too many launches hand the route back.
 * Some manager calls destroy this object, which is why several methods watch an AliveFlag across
 * them.
 */
#include "downloadlib/engine/CEngineDownloader.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "downloadlib/CJob.h"
#include "downloadlib/IJobDownloadEventListener.h"
#include "downloadlib/base/DownloadLibTypes.h"
#include "downloadlib/base/ServiceLog.h"
#include "downloadlib/http/HttpExchange.h"
#include "ndx/nodrixqos/layers/nwCCDNLocalClientLayer.h"
#include "ndx/nodrixqos/platform/cpCQoSContext.h"
#include "ndx/nodrixqos/platform/cpCQoSContextAction.h"
#include "ndx/nodrixqos/util/utSettings.h"
#include "sys/Clock.h"
#include "sys/File.h"
#include "sys/Socket.h"
#include "sys/SocketOwner.h"

namespace {

// Whole percent, rounded down: 1 of 3 gives 33. An unknown or empty total gives 0 instead of a
// division by zero.
int32_t percentOf(int64_t done, int64_t total) {
  if (done <= 0 || total <= 0) return 0;
  return static_cast<int32_t>(done * 100 / total);
}

// A speed of 0 counts as 1 to avoid dividing by zero: 600 bytes left take 3 seconds at 200 a
// second, but show as 600 seconds when nothing moves.
int64_t remainingSeconds(int64_t total, int64_t done, int32_t speed) {
  return (total - done) / (speed != 0 ? speed : 1);
}

// The engine's identifiers travel as 32-bit fields; -1 is "not yet given".
uint32_t wire(int id) { return static_cast<uint32_t>(id); }

}  // namespace

// --- Speed meter ---

void CEngineDownloader::SpeedMeter::Add(int64_t time, int32_t value) {
  // A ring buffer: the first sample goes to slot 0, and after the last slot writing wraps to 0 and
  // replaces the oldest sample.
  newest_ = newest_ < 0 || newest_ == kSamples - 1 ? 0 : newest_ + 1;
  samples_[newest_] = {time, value};
}

int32_t CEngineDownloader::SpeedMeter::Average() const {
  if (newest_ < 0) return 0;
  // The window reaches back from the newest sample, not from the present clock, so the average
  // stays as it is while no samples arrive. Time 0 marks an unused slot, so a sample taken at
  // second 0 is not counted either.
  const int64_t from = samples_[newest_].time - kWindowSeconds;
  int64_t sum = 0;
  int64_t count = 0;
  for (const Sample& s : samples_) {
    if (s.time == 0 || s.time < from) continue;
    sum += s.value;
    ++count;
  }
  return count == 0 ? 0 : static_cast<int32_t>(sum / count);
}

// --- Life ---

CEngineDownloader::CEngineDownloader(IJobDownloadEventListener* manager, EngineLauncherFactory makeLauncher)
    : CJobDownloader(manager), makeLauncher_(std::move(makeLauncher)) {
  Launch();
}

CEngineDownloader::~CEngineDownloader() {
  // The connection and the launcher both have this object as their listener, so both go before the
  // rest of it is torn down.
  DropConnection(true);
  launcher_.reset();
  records_.clear();
  servicelog::WriteLine("[MeshloadLib] CEngineDownloader Destroy");
}

void CEngineDownloader::Launch() {
  // The old launcher goes first: it must report nothing into the new launch.
  launcher_.reset();
  if (makeLauncher_) launcher_ = makeLauncher_();
  // Counts launches, the constructor's included; HandleClosed compares it with kMaxRelaunches.
  ++launchCount_;
  progressCount_ = 0;
  if (launcher_) launcher_->SetListener(this);
}

bool CEngineDownloader::Connect() {
  // True also while an earlier connect is still under way, because connection_ is set before the
  // connect begins. Connected() is what tells whether jobs can be sent.
  if (connection_) return true;
  tvSmartPtr<tvIQoSContext> context;
  if (!context.CreateInstance(CID_cpCQoSContext) ||
      tvFailed(context->Open(kQoSActionHigh, kQoSEventConnectFailed, nullptr))) {
    return false;
  }
  const int32_t timeout = kConnectTimeoutSeconds;
  context->SetOption(kQoSOptionConnectTimeout, &timeout);
  auto* layer = tvSucceeded(context->AddLayer(CID_nwCCDNLocalClientLayer, false))
                    ? dynamic_cast<tvICDNLocalClientLayer*>(context->GetTopLayer())
                    : nullptr;
  // The context is already open here, so it has to be closed before it is given up.
  if (!layer) {
    context->Close();
    httpexchange::DeferRelease(std::move(context));
    return false;
  }
  layer->SetEventListener(this, 0);
  connection_ = context;
  layer_ = layer;
  connectTime_ = 0;
  // The layer keeps it until the connection is up.
  nwEngineString text;
  nwEngineCopyText(text.text, engineText_);
  layer_->SendEngineString(&text);
  // A connect that fails at once still ends in OnEngineClosed, from the loop.
  context->Connect(sys::SocketAddress{sys::loopbackAddress(), utEnginePort()});
  return true;
}

// close is false when the connection has ended by itself, as in OnEngineClosed, and true when this
// side ends it.
void CEngineDownloader::DropConnection(bool close) {
  if (!connection_) return;
  // The listener is detached before the close, so that events of a connection being dropped no
  // longer arrive here.
  if (layer_) layer_->SetEventListener(nullptr, 0);
  layer_ = nullptr;
  connectTime_ = 0;
  tvSmartPtr<tvIQoSContext> connection = std::move(connection_);
  if (close) connection->Close();
  httpexchange::DeferRelease(std::move(connection));
}

// --- Route contract ---

int CEngineDownloader::Start(CJob* job) {
  // One record per job: a job that was already sent is refused, not sent twice.
  if (FindRecord(job)) return LIB_ERR_FAILED;
  if (NetworkDown()) return LIB_ERR_NETWORK_DOWN;
  // The job stays held; the connection's arrival sends it.
  if (!Connected()) return LIB_OK;
  // The record is filed before anything is sent, so that a reply can find it. Its engine id stays
  // -1 until OnEngineJobAccepted.
  records_.push_back({-1, job->JobId(), job, sys::now().seconds});
  SendJob(job);
  return LIB_OK;
}

void CEngineDownloader::SendJob(CJob* job) {
  const uint32_t jobId = wire(job->JobId());
  if (job->Code()[0] != '\0') {
    nwEngineJobCode code;
    nwEngineCopyText(code.code, job->Code());
    layer_->SendJobCode(&code);
  }
  nwEngineSpeedMode mode;
  mode.mode = job->StartFlag() != 0 ? 2 : 1;
  layer_->SendSpeedMode(&mode);
  if (job->EngineFlag() != 0) {
    nwEngineJobRef use;
    use.jobId = jobId;
    layer_->SendUseEngine(&use);
  }

  const auto& files = job->Files();
  std::vector<nwEngineListItem> items(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const JobFileEntry& f = *files[i];
    nwEngineListItem& item = items[i];
    // Two separate bytes of the 64-bit options travel: bits 0 to 7 and bits 32 to 39. Options of
    // 0x200000001 give option1 = 1 and option2 = 2.
    item.option1 = static_cast<uint8_t>(f.options);
    item.option2 = static_cast<uint8_t>(f.options >> 32);
    item.size = f.size;
    nwEngineCopyText(item.folder, f.folder);
    nwEngineCopyText(item.name, f.name);
    // Borrowed from the job's file entry, so the job's file list must stay unchanged until the
    // sending below is over.
    item.url = f.url.c_str();
  }
  nwEngineFileList list;
  list.header.jobId = jobId;
  list.header.fileCount = static_cast<uint32_t>(items.size());
  nwEngineCopyText(list.header.key, job->Key());
  list.items = items.empty() ? nullptr : items.data();
  // A list that fits kMaxWholeList goes as one message. A larger one is split into a begin
  // message, one message per file with its index, and an end message, all carrying the job id.
  if (nwCCDNLocalClientLayer::FileListBodySize(list) <= kMaxWholeList) {
    layer_->SendFileList(&list);
    return;
  }
  layer_->SendFileListBegin(&list.header);
  for (size_t i = 0; i < items.size(); ++i) {
    const nwEngineListItem& item = items[i];
    nwEngineFileEntry entry;
    entry.jobId = jobId;
    entry.index = static_cast<uint32_t>(i);
    entry.option1 = item.option1;
    entry.option2 = item.option2;
    entry.size = item.size;
    // Copies the whole fixed-size field, terminator included, so the list item's array must be at
    // least as large as the entry's.
    std::memcpy(entry.folder, item.folder, sizeof entry.folder);
    std::memcpy(entry.name, item.name, sizeof entry.name);
    entry.url = item.url;
    layer_->SendFileEntry(&entry);
  }
  nwEngineJobRef end;
  end.jobId = jobId;
  layer_->SendFileListEnd(&end);
}

void CEngineDownloader::Stop(CJob* job) {
  Record* record = FindRecord(job);
  if (!record) return;
  // Both ids are copied out first, because RemoveRecord destroys the record they come from.
  nwEngineStopJob stop;
  stop.jobId = wire(record->jobId);
  stop.engineJobId = wire(record->engineJobId);
  RemoveRecord(record);
  if (layer_) layer_->SendStopJob(&stop);
}

void CEngineDownloader::Tick(CJob* job) {
  CheckNetworkState(job);
  Record* record = Holds(job) ? FindRecord(job) : nullptr;
  // The engine fetches a job's metainfo before it accepts the job, saying
  // nothing for as long as the servers take: the time runs from the acceptance.
  if (!record || record->engineJobId == -1 || record->asking) return;
  // HeardOf renews heardAt with the job's messages, and ResumeAnswer renews it when a question is
  // answered. Time spent waiting for that answer is therefore not counted as silence.
  if (sys::now().seconds - record->heardAt <= kSilentEngineSeconds) return;
  servicelog::WriteLine("[MeshloadLib] Engine silent, job " + std::to_string(record->jobId) + " goes direct");
  GiveBack(record, true);
}

void CEngineDownloader::GiveBack(Record* record, bool stopAtEngine) {
  // The job pointer and the ids are taken before the record goes. stopAtEngine is false when the
  // engine itself has reported the job's end, since there is nothing left to stop.
  CJob* job = record->job;
  nwEngineStopJob stop;
  stop.jobId = wire(record->jobId);
  stop.engineJobId = wire(record->engineJobId);
  RemoveRecord(record);
  // An engine that is only slow must not go on with a job the direct route has.
  if (stopAtEngine && layer_) layer_->SendStopJob(&stop);
  ReportNotice(job, LIB_NOTICE_ENGINE_GAVE_UP);
  // The notice's callback may have stopped or deleted the job.
  if (!Holds(job)) return;
  // The job leaves this route before the manager hears of it, so the manager can pass it on
  // without two routes holding it.
  RemoveJob(job);
  Manager()->OnEngineJobGivenUp(job);
}

int CEngineDownloader::ResumeAnswer(CJob* job, uint8_t resume, uint8_t applyToAll) {
  // Without a connection the answer is not sent, yet the record is updated and the result is still
  // LIB_OK.
  if (Record* record = FindRecord(job)) {
    record->asking = false;
    record->heardAt = sys::now().seconds;
  }
  if (layer_) {
    nwEngineResumeAnswer answer;
    answer.engineJobId = wire(job->EngineJobId());
    answer.jobId = wire(job->JobId());
    answer.resume = resume;
    answer.applyToAll = applyToAll;
    layer_->SendResumeAnswer(&answer);
  }
  return LIB_OK;
}

void CEngineDownloader::SendJobOption(CJob* job, uint8_t value) {
  if (!layer_ || !job) return;
  nwEngineJobFlag flag;
  flag.jobId = wire(job->JobId());
  flag.engineJobId = wire(job->EngineJobId());
  flag.value = value;
  layer_->SendJobFlag(&flag);
}

void CEngineDownloader::SetEngineText(const char* text) {
  // Kept even without a connection, because Connect sends it again on each new one. strnlen cuts
  // the text at kMaxEngineText, and null clears it.
  engineText_ = text ? std::string(text, strnlen(text, kMaxEngineText)) : std::string();
  if (!layer_) return;
  nwEngineString out;
  nwEngineCopyText(out.text, engineText_);
  layer_->SendEngineString(&out);
}

// --- Records ---

CEngineDownloader::Record* CEngineDownloader::HeardOf(uint32_t jobId) {
  Record* record = FindRecord(jobId);
  // Marks a sign of life, which holds off the silence limit in Tick. Handlers that look a job up
  // with FindRecord instead leave that time alone.
  if (record) record->heardAt = sys::now().seconds;
  return record;
}

CEngineDownloader::Record* CEngineDownloader::FindRecord(uint32_t jobId) {
  for (Record& r : records_) {
    if (wire(r.jobId) == jobId) return &r;
  }
  return nullptr;
}

CEngineDownloader::Record* CEngineDownloader::FindRecord(const CJob* job) {
  for (Record& r : records_) {
    if (r.job == job) return &r;
  }
  return nullptr;
}

void CEngineDownloader::RemoveRecord(const Record* record) {
  // Matches by address, so exactly this record goes; the caller's pointer is invalid afterwards.
  records_.remove_if([record](const Record& r) { return &r == record; });
}

void CEngineDownloader::NoticeAll(int code) {
  // A notice's callback may stop or delete jobs: walk a copy.
  const std::vector<CJob*> held = Jobs();
  for (CJob* job : held) ReportNotice(job, code);
}

// --- Launcher events ---

void CEngineDownloader::OnLauncherFileSize(const char* url, int64_t size) { Manager()->OnEngineUpdateSize(url, size); }

void CEngineDownloader::OnLauncherFileProgress(const char* url, int64_t bytes) {
  Manager()->OnEngineUpdateProgress(url, bytes);
}

void CEngineDownloader::OnEngineReady() {
  SetNetworkDown(false);
  const bool connecting = Connect();
  // Taken before the call, because the manager may destroy this object inside it; after that, no
  // member may be touched unless the watcher still says alive.
  const AliveFlag::Watcher alive = alive_.Watch();
  Manager()->OnEngineUpdateFinished();
  // Without a connection there is nothing to wait for: as if it had closed.
  if (*alive && !connecting) HandleClosed();
}

void CEngineDownloader::OnEngineUpdateFailed() {
  SetNetworkDown(false);
  Connect();
  const AliveFlag::Watcher alive = alive_.Watch();
  Manager()->OnEngineUpdateFailed();
  if (!*alive) return;
  Manager()->OnEngineRouteUnavailable();  // destroys this route
}

void CEngineDownloader::OnLauncherWaitingForNetwork() {
  // While this is set Start answers LIB_ERR_NETWORK_DOWN. The launcher's ready or update-failed
  // event clears it.
  SetNetworkDown(true);
  NoticeAll(LIB_NOTICE_NETWORK_DOWN);
}

void CEngineDownloader::OnLauncherFailed(int kind) {
  const AliveFlag::Watcher alive = alive_.Watch();
  Manager()->OnPathAccessFailed(kind);
  // Only trouble with the engine's own path ends the route; other kinds are passed on and the work
  // continues.
  if (!*alive || kind != IJobDownloadEventListener::kPathEngine) return;
  Manager()->OnEngineRouteUnavailable();  // destroys this route
}

// --- Engine events ---

bool CEngineDownloader::TrustConnection() {
  // A false result means that the connection is gone, and perhaps this object too, so the caller
  // has to return without touching members.
  auto* context = dynamic_cast<cpCQoSContext*>(connection_.get());
  const sys::SocketHandle socket = context ? context->SocketHandle() : sys::kInvalidSocket;
  if (sys::socketIsConnectedToItself(socket)) {
    // The kernel gave the connect the engine's own port: nobody listens yet.
    // Closing resets it at once, so the engine can still take its port.
    DropConnection(true);
    HandleClosed();
    return false;
  }
  if (sys::loopbackPeerIsOwnUser(socket)) return true;
  // Whoever holds the port would learn every job and could fake its end.
  servicelog::WriteLine("[MeshloadLib] Engine port held by another user");
  DropConnection(true);
  Manager()->OnEngineRouteUnavailable();  // destroys this route
  return false;
}

void CEngineDownloader::OnEngineConnected(uint32_t) {
  // The engine string waits in the layer: nothing has gone out yet.
  if (!TrustConnection()) return;
  // Nonzero marks a connection that came up; OnEngineClosed measures its life from here.
  connectTime_ = sys::now().seconds;
  // Jobs handed over already answer LIB_ERR_FAILED, which changes nothing.
  const std::vector<CJob*> held = Jobs();
  for (CJob* job : held) {
    if (Holds(job)) Start(job);
  }
}

void CEngineDownloader::OnEngineJobAccepted(const nwEngineJobAccepted* m, uint32_t) {
  Record* record = HeardOf(m->jobId);
  if (!record) return;
  // With a real id in place, the silence limit in Tick starts to apply to this job.
  record->engineJobId = static_cast<int>(m->engineJobId);
  record->job->SetEngineJobId(record->engineJobId);
  ReportSizeInfo(record->job, static_cast<int>(m->fileCount), m->totalSize);
}

void CEngineDownloader::OnEngineJobFailed(const nwEngineJobFailed* m, uint32_t) {
  Record* record = FindRecord(m->jobId);
  if (!record) return;
  CJob* job = record->job;
  // Removed before the report, so that a callback which stops or restarts the job does not meet
  // the old record.
  RemoveRecord(record);
  ReportNoticeAndRemove(job, LIB_NOTICE_JOB_FAILED, m->reason);
}

void CEngineDownloader::OnEngineProgress(const nwEngineProgress* m, uint32_t) {
  Record* record = HeardOf(m->jobId);
  if (!record) return;
  CJob* job = record->job;
  JobProgressInfo p{};
  p.total = m->totalBytes;
  p.done = m->doneBytes;
  p.fileCount = static_cast<int32_t>(m->fileCount);
  p.filesDone = static_cast<int32_t>(m->filesDone);
  p.elapsed = m->elapsedSeconds;
  p.percent = percentOf(p.done, p.total);
  // Samples are timed by the engine's elapsed seconds, so the averaging window runs on that count
  // and not on the wall clock.
  jobMeter_.Add(m->elapsedSeconds, static_cast<int32_t>(m->speedSample));
  p.speed = jobMeter_.Average();
  p.remaining = remainingSeconds(p.total, p.done, p.speed);
  if (m->entryCount > 0 && m->items) {
    const nwEngineProgressItem& current = m->items[0];
    p.fileSize = current.fileSize;
    p.fileDone = current.fileDone;
    p.filePercent = percentOf(p.fileDone, p.fileSize);
    fileMeter_.Add(m->elapsedSeconds, static_cast<int32_t>(current.speedSample));
    const int32_t fileSpeed = fileMeter_.Average();
    p.speed64 = fileSpeed;
    p.remaining2 = remainingSeconds(p.fileSize, p.fileDone, fileSpeed);
  }
  // The number of finished files serves as the index of the current one, held within the list:
  // with 3 files, filesDone 3 gives index 2. A job without files gives 0, and the check below then
  // leaves the name empty.
  int64_t index = m->filesDone;
  if (index >= job->FileCount()) index = job->FileCount() - 1;
  if (index < 0) index = 0;
  p.fileIndex = static_cast<int32_t>(index);
  if (index < job->FileCount()) {
    std::strncpy(p.fileName, job->Files()[static_cast<size_t>(index)]->name.c_str(), 65);
    // strncpy adds no terminator when the name has 65 characters or more.
    p.fileName[65] = '\0';
  }
  ReportProgressUpdate(job, p);
  ++progressCount_;
  // What came from whom rides on the state answer: asked with every progress,
  // it is never more than a report old.
  if (layer_) layer_->SendStateRequest();
}

void CEngineDownloader::OnEngineFileDone(const nwEngineFileDone* m, uint32_t) {
  if (Record* record = HeardOf(m->jobId)) FileDone(record, m->path, m->text);
}

void CEngineDownloader::OnEngineFileDoneDetail(const nwEngineFileDoneDetail* m, uint32_t) {
  // The detail names a path of the engine's choosing: the host never sees it.
  if (Record* record = HeardOf(m->jobId)) FileDone(record, m->path, m->text);
}

void CEngineDownloader::FileDone(Record* record, const char* path, const char* prefix) {
  // The next file's speed starts from fresh samples instead of the finished file's.
  fileMeter_.Reset();
  const JobFileEntry* entry = record->job->FindFile(path);
  if (!entry) return;
  // The engine's path only selects the entry; what is reported is built from the job's own folder
  // and name.
  const std::string own = entry->folder + entry->name;
  const int64_t size = sys::plainFileSize(own);
  // The file must exist on disk with the expected size: 499 bytes for an entry of 500 report
  // nothing. A negative entry size means unknown, and then any size passes.
  if (size < 0 || (entry->size >= 0 && size != entry->size)) return;
  // The host takes the path from after the first comma.
  std::string_view before = prefix ? prefix : "";
  // Cuts at the first comma: "a,b" becomes "a". Without a comma, find returns npos and substr
  // keeps the whole text.
  before = before.substr(0, before.find(','));
  ReportFileDone(record->job, own, before);
}

void CEngineDownloader::OnEngineJobFinished(const nwEngineJobFinished* m, uint32_t) {
  Record* record = FindRecord(m->jobId);
  if (!record) return;
  // A nonzero result is not reported as a finish; the job goes back to the manager for another
  // route.
  if (m->result != 0) {
    GiveBack(record, false);
    return;
  }
  CJob* job = record->job;
  RemoveRecord(record);
  ReportFinish(job, static_cast<int>(m->filesDone), 0);
}

void CEngineDownloader::OnEngineNotice(const nwEngineNotice* m, uint32_t) {
  Record* record = HeardOf(m->jobId);
  // Other codes are not reported, though they still count as a sign of life.
  if (record && m->code == 1) ReportNotice(record->job, LIB_NOTICE_DISK_FULL);
}

void CEngineDownloader::OnEngineNetworkLost(const nwEngineNetworkNotice*, uint32_t) {
  if (!records_.empty()) ReportNotice(records_.front().job, LIB_NOTICE_NETWORK_DOWN);
}

void CEngineDownloader::OnEngineNetworkBack(const nwEngineNetworkNotice*, uint32_t) {
  if (!records_.empty()) ReportNotice(records_.front().job, LIB_NOTICE_NETWORK_BACK);
}

void CEngineDownloader::OnEngineClosed(uint32_t) {
  // Read first, because DropConnection sets connectTime_ to 0.
  const int64_t established = connectTime_;
  DropConnection(false);
  // A connection that lasted clears the count, so only launches without a long-lived connection
  // between them add up. One that never came up has time 0 and clears nothing.
  if (established != 0 && sys::now().seconds - established > kLongLivedSeconds) launchCount_ = 0;
  HandleClosed();
}

void CEngineDownloader::HandleClosed() {
  servicelog::WriteLine("[MeshloadLib] localClosed()");
  // The first launch counts too, so a limit of n allows that one and n relaunches.
  if (launchCount_ > kMaxRelaunches) {
    servicelog::WriteLine("[MeshloadLib] CEngineDownloader MaxTry Over");
    // The host hears why its jobs go direct, as when an update fails.
    const AliveFlag::Watcher alive = alive_.Watch();
    Manager()->OnEngineUpdateFailed();
    if (*alive) Manager()->OnEngineRouteUnavailable();  // destroys this route
    return;
  }
  // Only the records go; the jobs stay held, and OnEngineConnected sends them again as new once
  // the next engine is up.
  records_.clear();
  Launch();
}

void CEngineDownloader::OnEngineConnectTimeout(uint32_t) {
  // The close that follows does the work.
}

void CEngineDownloader::OnEngineResumeQuestion(uint32_t jobId) {
  Record* record = HeardOf(jobId);
  if (!record || !Holds(record->job)) return;
  // Set before asking, so that an answer given inside AskResume clears it and is not overwritten.
  // While it is set, Tick does not time the job.
  record->asking = true;
  record->job->AskResume();
}

void CEngineDownloader::OnEngineState(uint32_t state, uint32_t) {
  Manager()->OnEngineStateChanged(static_cast<int>(state));
}

void CEngineDownloader::OnEngineTransfers(const nwEngineJobTransfer* transfers, uint32_t count, uint32_t) {
  for (uint32_t i = 0; i < count; ++i) {
    // FindRecord, not HeardOf: traffic counts arriving with a state answer do not show that the
    // engine is still working on the job.
    Record* record = FindRecord(transfers[i].jobId);
    if (!record) continue;
    record->job->SetTransfer({transfers[i].fromPeers, transfers[i].fromServers, transfers[i].toPeers});
  }
}
