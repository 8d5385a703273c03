// The runtime's end: work in flight when the application exits either completes or is dropped,
// and nothing running off the loop ever reaches a loop that has gone. Run under the sanitizers.
#include "core/app_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "core/errors.h"
#include "core/file_io.h"
#include "support/counts_release.h"
#include "support/manual_event_loop.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

using testing::ManualEventLoop;

using testing::CountsRelease;

struct ExitProgress {
  int written = 0;   // writes whose completion reached the coroutine
  int released = 0;  // frames destroyed (normally or abandoned)
  bool finished = false;
};

// Two file writes one after the other on the I/O executor, the way the recorders write.
Future<void> writeTwice(std::filesystem::path file, ExitProgress* progress) {
  CountsRelease guard(&progress->released);
  for (const char* text : {"first\n", "second\n"}) {
    Future<void> writing = runOffLoop(
        Executors::io(), [file, line = std::string(text)] { writeFileInPlace(file, line); });
    co_await writing;
    ++progress->written;
  }
  progress->finished = true;
}

TEST(AppRuntimeTest, AWriteInFlightAtExitCompletesAndLaterWorkIsDropped) {
  testing::TempDir dir;
  const auto file = dir.path() / "exit.txt";
  ExitProgress progress;
  Future<void> writing;
  {
    AppRuntime runtime(std::make_unique<ManualEventLoop>());
    writing = writeTwice(file, &progress);
    // The runtime goes with the first write queued or running on the I/O thread.
  }
  // The first write reached the disk and its completion was delivered; the second was started
  // after the executor had closed, so it was refused and the coroutine released unresumed.
  EXPECT_EQ(readFileBytes(file), "first\n");
  EXPECT_EQ(progress.written, 1);
  EXPECT_FALSE(progress.finished);
  EXPECT_EQ(progress.released, 1);
  EXPECT_FALSE(EventLoop::hasCurrent());
}

TEST(AppRuntimeTest, ACompletionAfterTheLoopHasGoneIsDropped) {
  // An executor that outlives its loop (not the runtime's order, but nothing may break): the
  // loop releases the parked promise when it goes, and the late completion finds no loop.
  ThreadExecutor executor(1);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<bool> ran{false};
  ExitProgress progress;
  {
    ManualEventLoop loop;
    [](Executor& on, std::shared_future<void> wait, std::atomic<bool>* ran,
       ExitProgress* progress) -> Future<void> {
      CountsRelease guard(&progress->released);
      Future<int> job = runOffLoop(on, [wait, ran] {
        wait.wait();
        *ran = true;
        return 1;
      });
      progress->written = co_await job;
    }(executor, open, &ran, &progress);
    loop.runUntilIdle();
  }
  EXPECT_EQ(progress.released, 1);  // released when the loop went, on its thread
  gate.set_value();
  executor.drainAndJoin();
  EXPECT_TRUE(ran);
  EXPECT_EQ(progress.written, 0);
}

TEST(AppRuntimeTest, OwnsTheExecutorsThatExecutorsHandOut) {
  EXPECT_THROW(Executors::io(), StateError);
  auto io = std::make_shared<InlineExecutor>();
  auto background = std::make_shared<InlineExecutor>();
  {
    AppRuntime runtime(std::make_unique<ManualEventLoop>(), io, background);
    EXPECT_EQ(&Executors::io(), io.get());
    EXPECT_EQ(&Executors::background(), background.get());
    auto replacement = std::make_shared<InlineExecutor>();
    Executors::setIo(replacement);  // a test's replacement wins while it is set
    EXPECT_EQ(&Executors::io(), replacement.get());
    Executors::setIo(nullptr);
    EXPECT_EQ(&Executors::io(), io.get());
  }
  EXPECT_THROW(Executors::background(), StateError);
  // The loop must be the current one.
  ManualEventLoop other;
  auto stray = std::make_unique<ManualEventLoop>();
  EventLoop::setCurrent(&other);
  EXPECT_THROW(AppRuntime(std::move(stray), io, background), StateError);
}

TEST(AppRuntimeTest, BackgroundWorkFinishedAtExitIsDelivered) {
  int result = 0;
  {
    AppRuntime runtime(std::make_unique<ManualEventLoop>());
    [](int* out) -> Future<void> {
      Future<int> computing = BackgroundWorker::run([] { return 6 * 7; });
      *out = co_await computing;
    }(&result);
  }
  EXPECT_EQ(result, 42);
}

// Loop-only calls made from another thread abort in debug builds (the sanitizer legs build
// them); the message names the call.
TEST(LoopThreadCheckDeathTest, LoopOnlyCallsFromAnotherThreadAbort) {
#ifdef NDEBUG
  GTEST_SKIP() << "thread checks are compiled into debug builds only";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* call;
    std::function<void(EventLoop&, Promise<void>&)> make;
  };
  const Case cases[] = {
      {"post", [](EventLoop& loop, Promise<void>&) { loop.post([] {}); }},
      {"postMicrotask", [](EventLoop& loop, Promise<void>&) { loop.postMicrotask([] {}); }},
      {"a timer start", [](EventLoop& loop, Promise<void>&) { loop.startTimer(Micros(5), [] {}); }},
      {"completing a future", [](EventLoop&, Promise<void>& p) { p.complete(); }},
  };
  for (const auto& c : cases) {
    EXPECT_DEATH(
        {
          ManualEventLoop loop;
          Promise<void> promise;
          std::thread other([&] { c.make(loop, promise); });
          other.join();
        },
        std::string(c.call) + " called outside the loop's thread")
        << c.call;
  }
  // postFromAnyThread is the one that may.
  ManualEventLoop loop;
  bool ran = false;
  std::thread other([&] { loop.postFromAnyThread([&] { ran = true; }); });
  other.join();
  loop.runUntilIdle();
  EXPECT_TRUE(ran);
#endif
}

}  // namespace
}  // namespace sm
