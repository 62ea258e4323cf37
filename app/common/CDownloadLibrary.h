// The real download library behind the front ends' seam: every operation forwards
// to the entry point of the same name. Stateless; the front end's event-loop thread.
#pragma once

#include "app/common/IDownloadLibrary.h"

// Lets code written against IDownloadLibrary run on the real library, and final keeps the class
// from being derived from. Apart from LibGetUserData, the methods answer with an int result and
// hand their data back through pointer arguments. The handle that LibCreateJob writes to its job
// argument is what the later calls on that job take.
class CDownloadLibrary final : public IDownloadLibrary {
 public:
  int LibInitialize(sys::HostWindow* window, LibEventCallback callback, void* user) override;
  int LibFinalize() override;
  void* LibGetUserData() override;
  // Accepting the request is not the same as having the list: a refusal here is reported as
  // ListNotRequested, a fetch that fails afterwards as ListNotFetched.
  int LibDownloadData(const char* url) override;
  // Asked before LibGetData, so that a list over kMaxDownloadListBytes is refused before a buffer
  // is allocated for it.
  int LibGetDataSize(int64_t* size) override;
  int LibGetData(DataBuffer* buffer) override;
  int LibAddSizeCheckUrl(const char* url) override;
  int LibStartSizeCheck() override;
  int LibGetCheckedTotalSize(int64_t* size) override;
  int LibGetSizeCheckFailure(char* text, int32_t size) override;
  int LibGetEngineUpdateProgress(int64_t* done, int64_t* size) override;
  int LibCreateJob(LibJobHandle* job, const char* code, const char* key) override;
  int LibSetEngineString(const char* text) override;
  int LibSetJobEngineFlag(LibJobHandle job) override;
  int LibSetJobFileDigests(LibJobHandle job) override;
  int LibAddFile(LibJobHandle job, const char* url, const char* folder, const char* name, int64_t size,
                 uint32_t options) override;
  int LibStartJob(LibJobHandle job, uint8_t startFlag) override;
  int LibStopJob(LibJobHandle job, int ignored) override;
  int LibDeleteJob(LibJobHandle job) override;
  int LibAnswerResume(LibJobHandle job, uint8_t resume, uint8_t applyToAll) override;
  int LibGetRemainingSize(LibJobHandle job, int64_t* size) override;
  int LibGetJobProgress(LibJobHandle job, JobProgressInfo* info) override;
  int LibGetJobTransfer(LibJobHandle job, JobTransferInfo* info) override;
  int LibPopFileDone(LibJobHandle job, FileDoneInfo* info) override;
  int LibGetJobFinish(LibJobHandle job, JobFinishInfo* info) override;
  int LibGetJobSizeInfo(LibJobHandle job, JobSizeInfo* info) override;
  int LibGetNoticeLength(LibJobHandle job, int* length) override;
  int LibPopNotice(LibJobHandle job, JobNotice* notice) override;
  int LibGetFileSha256(LibJobHandle job, const char* path, char* hex, int32_t size) override;
};
