/*
 * Starts and ends the process-wide parts of the network stack. The constructor fills the class
 * table, starts TLS and sockets, then creates the managers, handing the same lock to the timer and
 * socket managers. Shutdown has two steps: Stop closes connections and ends sockets and TLS while
 * the managers still exist, and the destructor deletes them in the reverse order of their
 * creation. The log sink is global state apart from the owner.
 */
#include "ndx/nodrixqos/CNdx.h"

#include <atomic>
#include <mutex>
#include <string>

#include "ndx/nodrixqos/Lib_SSL/COpenSSL.h"
#include "ndx/nodrixqos/Lib_SSL/CertificateRegistry.h"
#include "ndx/nodrixqos/core/tvCGarbageCollector.h"
#include "ndx/nodrixqos/core/tvClassFactory.h"
#include "ndx/nodrixqos/layers/nwCAgentLayer.h"
#include "ndx/nodrixqos/layers/nwCCDNLocalClientLayer.h"
#include "ndx/nodrixqos/layers/nwCHttpClientExLayer.h"
#include "ndx/nodrixqos/layers/nwCHttpMimeTypeMap.h"
#include "ndx/nodrixqos/layers/nwCSecureSocketClientLayer.h"
#include "ndx/nodrixqos/layers/nwCStreamDispatcher.h"
#include "ndx/nodrixqos/platform/cpCMutex.h"
#include "ndx/nodrixqos/platform/cpCQoS.h"
#include "ndx/nodrixqos/platform/cpCQoSContext.h"
#include "ndx/nodrixqos/platform/cpCSocket.h"
#include "ndx/nodrixqos/platform/cpCTimer.h"
#include "ndx/nodrixqos/platform/cpCTimerManager.h"
#include "ndx/nodrixqos/platform/cpSocketRecord.h"

namespace {

std::atomic<CNdxLogSink> g_logSink{nullptr};

// No certificate is built in: servers are trusted through the platform's roots.
constexpr CNdxCertificate kBuiltInCertificates[] = {
    {nullptr, nullptr},
};

// The stack's creatable classes. Layers are handed out by their public interface.
struct StackClass {
  int32_t classId;
  tvClassCreator create;
};
// RegisterClasses walks this whole table, so a class gets its creator entered there by having a
// row here.
constexpr StackClass kStackClasses[] = {
    {CID_cpCSocket, []() -> tvIUnknown* { return new cpCSocket(); }},
    {CID_cpCTimer, []() -> tvIUnknown* { return new cpCTimer(); }},
    {CID_cpCMutex, []() -> tvIUnknown* { return new cpCMutex(); }},
    {CID_cpCQoSContext, []() -> tvIUnknown* { return new cpCQoSContext(); }},
    {CID_nwCStreamDispatcher, []() -> tvIUnknown* { return new nwCStreamDispatcher(); }},
    {CID_nwCAgentLayer, []() -> tvIUnknown* { return (new nwCAgentLayer())->Public(); }},
    {CID_nwCCDNLocalClientLayer, []() -> tvIUnknown* { return (new nwCCDNLocalClientLayer())->Public(); }},
    {CID_nwCHttpClientExLayer, []() -> tvIUnknown* { return (new nwCHttpClientExLayer())->Public(); }},
    {CID_nwCSecureSocketClientLayer, []() -> tvIUnknown* { return (new nwCSecureSocketClientLayer())->Public(); }},
};

}  // namespace

void CNdx::RegisterClasses() {
  static std::once_flag registered;
  // A caller arriving while the first call is still running waits for it, so the table is filled
  // on return, whichever thread did the work.
  std::call_once(registered, [] {
    for (const StackClass& entry : kStackClasses) tvRegisterClass(entry.classId, entry.create);
  });
}

void CNdx::SetLogSink(CNdxLogSink sink) { g_logSink.store(sink); }

const CNdxCertificate* CNdx::BuiltInCertificates() { return kBuiltInCertificates; }

int32_t CNdx::RegisterCertificates(const CNdxCertificate* list) {
  int32_t registered = 0;
  // A null list counts as empty. The built-in list starts with its end entry, so it registers
  // nothing and gives 0.
  for (const CNdxCertificate* entry = list; entry && entry->hostName; ++entry) {
    if (tvFailed(RegisterCertificate(entry->hostName, entry->pemText))) continue;
    ++registered;
    // The sink is read once into a local: a second read for the call could give null if another
    // thread cleared it after the check.
    if (CNdxLogSink sink = g_logSink.load()) {
      const std::string message = std::string("Add Certificate Ok - ") + entry->hostName + "\n";
      sink(message.c_str());
    }
  }
  return registered;
}

CNdx::CNdx(const tvSmartPtr<cpCMutex>& lock) : lock_(lock) {
  RegisterClasses();
  COpenSSL::Startup();
  cpSocketStartup();
  cpCTimerManager::Create(lock_);
  cpCQoS::Create(lock_);
  tvCGarbageCollector::Instance();
  nwCHttpMimeTypeMap::Create();
  RegisterCertificates(kBuiltInCertificates);
}

CNdx::~CNdx() {
  nwCHttpMimeTypeMap::Destroy();
  tvCGarbageCollector::DestroyInstance();
  cpCQoS::Destroy();
  cpCTimerManager::Destroy();
}

void CNdx::Stop() {
  // Connections still open are closed while the layers above them can still be
  // told, instead of having their sockets pulled away by the destructor.
  if (cpCQoS* manager = cpCQoS::Instance()) manager->CloseAll();
  // Runs even when no socket manager exists, and ends sockets before TLS, the reverse of their
  // start in the constructor.
  cpSocketCleanup();
  COpenSSL::Cleanup();
}
