// Throughput and CPU cost of receiving through a connection context over
// loopback, unmetered and metered at 104,857,600 bytes per second.
//
// A peer thread sends as fast as it can over a blocking socket; the context's
// bottom layer consumes everything and counts. Reported per run:
//   MiB_per_s           bytes / (last byte - first byte)
//   worker_cpu_s_per_GiB CPU of the library's worker thread (the whole receive
//                        path: loop, socket window, action, layer) per GiB
//   process_cpu_s_per_GiB the same for the whole process, peer included
//
// The metered run moves 3 x 104,857,600 + 1 bytes: three whole budget windows and
// one byte that can only come with the fourth, so first-to-last byte spans three
// seconds when the meter holds its rate.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ndx/nodrixqos/layers/nwCLayerObject.h"
#include "ndx/nodrixqos/platform/cpCQoSContext.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/NetLoop.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the calling thread, from the scheduler's own account.
double threadCpuSeconds() {
  std::ifstream in("/proc/thread-self/schedstat");
  unsigned long long ns = 0;
  in >> ns;
  return static_cast<double>(ns) / 1e9;
}

double processCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

class tvICountingLayer : public tvIUnknown {};

// Consumes everything and tells the waiting thread when the last byte came.
class CountingLayer : public nwCLayerObject<tvICountingLayer> {
 public:
  explicit CountingLayer(uint64_t expected) : expected_(expected) {}
  bool OnConnected() override { return true; }
  void OnClosedHook() override {}
  int32_t OnReceive(const uint8_t*, int32_t length) override {
    if (total_ == 0) first_ = Clock::now();
    total_ += static_cast<uint64_t>(length);
    if (total_ >= expected_ && !done_) {
      done_ = true;
      last_ = Clock::now();
      finished_.set_value();
    }
    return length;
  }
  std::future<void> Finished() { return finished_.get_future(); }
  double Seconds() const { return std::chrono::duration<double>(last_ - first_).count(); }

 private:
  uint64_t expected_;
  uint64_t total_ = 0;
  bool done_ = false;
  Clock::time_point first_;
  Clock::time_point last_;
  std::promise<void> finished_;
};

void sendFlat(sys::SocketHandle s, uint64_t bytes) {
  sys::socketSetNonBlocking(s, false);
  std::vector<char> block(1 << 20, 'x');
  while (bytes > 0) {
    const int n = sys::socketSend(s, block.data(), static_cast<int>(std::min<uint64_t>(bytes, block.size())));
    if (n <= 0) return;
    bytes -= static_cast<uint64_t>(n);
  }
}

void Receive(benchmark::State& state, int32_t actionType, uint32_t limit, uint64_t bytes) {
  testsupport::NetLoop loop;
  double workerCpu = 0, processCpu = 0, seconds = 0;
  uint64_t moved = 0;
  for (auto _ : state) {
    testsupport::LoopbackListener listener;
    auto* layer = new CountingLayer(bytes);
    tvSmartPtr<> layerRef(layer->Public());
    std::future<void> finished = layer->Finished();
    tvSmartPtr<cpCQoSContext> context;
    loop.run([&] {
      context = new cpCQoSContext();
      context->Open(actionType, 0, nullptr);
      if (limit) context->SetActionLimit(0, &limit);
      context->InsertLayer(layerRef.get(), 0x7E59, true);
      context->Connect(listener.address());
    });
    testsupport::PeerSocket peer = listener.accept();
    const double worker0 = loop.run(threadCpuSeconds);
    const double process0 = processCpuSeconds();
    std::thread sender(sendFlat, peer.handle(), bytes);
    finished.wait();
    const double worker1 = loop.run(threadCpuSeconds);
    const double process1 = processCpuSeconds();
    sender.join();
    loop.run([&] {
      context->Close();
      context.reset();
    });
    workerCpu += worker1 - worker0;
    processCpu += process1 - process0;
    seconds += layer->Seconds();
    moved += bytes;
    state.SetIterationTime(layer->Seconds());
  }
  const double mib = static_cast<double>(moved) / (1 << 20);
  const double gib = mib / 1024;
  state.counters["MiB_per_s"] = mib / seconds;
  state.counters["worker_cpu_s_per_GiB"] = workerCpu / gib;
  state.counters["process_cpu_s_per_GiB"] = processCpu / gib;
  state.SetBytesProcessed(static_cast<int64_t>(moved));
}

constexpr uint32_t kCap = 104857600;

}  // namespace

BENCHMARK_CAPTURE(Receive, unmetered, kQoSActionHigh, 0u, uint64_t{1} << 30)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(Receive, metered_104857600, kQoSActionOwnReceiveOnly, kCap, uint64_t{3} * kCap + 1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

BENCHMARK_MAIN();
