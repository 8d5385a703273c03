// Cost of the event loop's hand-offs: posting and draining tasks, and completing a future
// that one coroutine awaits.
#include <benchmark/benchmark.h>

#include "core/future.h"
#include "support/manual_event_loop.h"

namespace {

void BM_PostAndDrainTasks(benchmark::State& state) {
  sm::testing::ManualEventLoop loop;
  const auto batch = state.range(0);
  long long counter = 0;
  for (auto _ : state) {
    for (long long i = 0; i < batch; ++i) loop.post([&counter] { ++counter; });
    // Draining inside the timed loop makes each iteration pay for posting and running its whole
    // batch, and starts the next one with an empty queue.
    loop.runUntilIdle();
  }
  benchmark::DoNotOptimize(counter);
  // Counts tasks rather than iterations, so the rates for different batch sizes compare directly:
  // 10 iterations of 64 are 640 items.
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostAndDrainTasks)->Arg(1)->Arg(64)->Arg(1024);

void BM_CompleteAwaitedFuture(benchmark::State& state) {
  sm::testing::ManualEventLoop loop;
  for (auto _ : state) {
    sm::Promise<int> promise;
    // co_await binds tighter than +, so this adds 1 to the awaited value.
    auto waiter = [](sm::Future<int> f) -> sm::Future<int> { co_return co_await f + 1; };
    auto result = waiter(promise.future());
    // Completed only after the waiter has been called, so the future is still pending when handed
    // over; the result read after the drain is 1 + 1 = 2.
    promise.complete(1);
    loop.runUntilIdle();
    benchmark::DoNotOptimize(result.value());
  }
}
BENCHMARK(BM_CompleteAwaitedFuture);

}  // namespace
