// The download library as the front ends use it: the entry points the download
// conductor and the dialog call, one virtual operation each, under the entry
// points' own names and signatures.
//
// The program and qdxdl hand the conductor CDownloadLibrary, which forwards every
// call to the library; tests hand it a scripted stand-in. Called on the front
// end's event-loop thread only. The implementation is owned by whoever created the
// front end and must outlive it.
#pragma once

#include <cstdint>

#include "downloadlib/base/DownloadLibTypes.h"
#include "sys/HostWindow.h"

class IDownloadLibrary {
 public:
  virtual ~IDownloadLibrary() = default;

  virtual int LibInitialize(sys::HostWindow* window, LibEventCallback callback, void* user) = 0;
  virtual int LibFinalize() = 0;
  virtual void* LibGetUserData() = 0;

  virtual int LibDownloadData(const char* url) = 0;
  virtual int LibGetDataSize(int64_t* size) = 0;
  virtual int LibGetData(DataBuffer* buffer) = 0;

  virtual int LibAddSizeCheckUrl(const char* url) = 0;
  virtual int LibStartSizeCheck() = 0;
  virtual int LibGetCheckedTotalSize(int64_t* size) = 0;
  virtual int LibGetSizeCheckFailure(char* text, int32_t size) = 0;
  virtual int LibGetEngineUpdateProgress(int64_t* done, int64_t* size) = 0;

  virtual int LibCreateJob(LibJobHandle* job, const char* code, const char* key) = 0;
  virtual int LibSetEngineString(const char* text) = 0;
  virtual int LibSetJobEngineFlag(LibJobHandle job) = 0;
  virtual int LibSetJobFileDigests(LibJobHandle job) = 0;
  virtual int LibAddFile(LibJobHandle job, const char* url, const char* folder, const char* name,
                         int64_t size, uint32_t options) = 0;
  virtual int LibStartJob(LibJobHandle job, uint8_t startFlag) = 0;
  virtual int LibStopJob(LibJobHandle job, int ignored) = 0;
  virtual int LibDeleteJob(LibJobHandle job) = 0;
  virtual int LibAnswerResume(LibJobHandle job, uint8_t resume, uint8_t applyToAll) = 0;
  virtual int LibGetRemainingSize(LibJobHandle job, int64_t* size) = 0;

  virtual int LibGetJobProgress(LibJobHandle job, JobProgressInfo* info) = 0;
  virtual int LibGetJobTransfer(LibJobHandle job, JobTransferInfo* info) = 0;
  virtual int LibPopFileDone(LibJobHandle job, FileDoneInfo* info) = 0;
  virtual int LibGetJobFinish(LibJobHandle job, JobFinishInfo* info) = 0;
  virtual int LibGetJobSizeInfo(LibJobHandle job, JobSizeInfo* info) = 0;
  virtual int LibGetNoticeLength(LibJobHandle job, int* length) = 0;
  virtual int LibPopNotice(LibJobHandle job, JobNotice* notice) = 0;
  virtual int LibGetFileSha256(LibJobHandle job, const char* path, char* hex, int32_t size) = 0;
};
