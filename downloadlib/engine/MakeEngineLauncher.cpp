#include "downloadlib/engine/MakeEngineLauncher.h"

#include "downloadlib/engine/ILauncherEventListener.h"
#include "ndx/nodrixqos/core/tvSmartPtr.h"
#include "ndx/nodrixqos/platform/cpCTimer.h"

namespace {

// Reports that the engine could be neither updated nor started, from the first
// timer turn after the listener is set.
class UnavailableEngineLauncher : public IEngineLauncher {
 public:
  static constexpr uint32_t kTimerTag = 0x2000041;

  ~UnavailableEngineLauncher() override {
    if (timer_) timer_->Stop();
  }

  void SetListener(ILauncherEventListener* listener) override {
    listener_ = listener;
    if (!listener_ || !timer_.CreateInstance(CID_cpCTimer)) return;
    timer_->Start(1, &UnavailableEngineLauncher::OnTimer, this, kTimerTag, {});
  }

 private:
  static void OnTimer(void* self) {
    auto* launcher = static_cast<UnavailableEngineLauncher*>(self);
    launcher->timer_->Stop();
    // The route may destroy this launcher inside the call: nothing follows it.
    launcher->listener_->OnEngineUpdateFailed();
  }

  ILauncherEventListener* listener_ = nullptr;
  tvSmartPtr<cpCTimer> timer_;
};

}  // namespace

std::unique_ptr<IEngineLauncher> MakeEngineLauncher() { return std::make_unique<UnavailableEngineLauncher>(); }
