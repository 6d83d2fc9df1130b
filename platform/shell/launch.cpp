/*
 * Runs start-up. A separate pthread with the invocation's stack size builds the record with
 * `inner` while the caller waits in pthread_join. The builder then turns the record into an App,
 * and the backend's event loop runs it. Exceptions from `inner` are caught on the record thread
 * and reported on standard error, so none unwinds out of the thread. Any failure before the loop
 * returns its status ends the process through fatal with fatal_exit.
 */
#include "shell/launch.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "os/os.hpp"

namespace platform::shell {

namespace {

constexpr const char* thread_name = "gen-app-context";

// Both threads share this job, but only the worker touches it until pthread_join, so it needs no
// lock.
struct RecordJob {
  std::function<AppRecord(AssetTable)> inner;
  AssetTable assets;
  std::optional<AppRecord> record;
  bool failed = false;
};

void* build_record(void* p) {
  auto* job = static_cast<RecordJob*>(p);
  platform::os::set_thread_name(thread_name);
  try {
    // On success, record is set and failed stays false; launch exits if either check fails.
    job->record.emplace(job->inner(std::move(job->assets)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread '%s' failed: %s\n", thread_name, e.what());
    job->failed = true;
  } catch (...) {
    std::fprintf(stderr, "thread '%s' failed: unknown exception\n", thread_name);
    job->failed = true;
  }
  return nullptr;
}

[[noreturn]] void fatal(const std::string& text) {
  std::fputs(text.c_str(), stderr);
  // _Exit runs no destructors and flushes nothing, so stderr is flushed by hand first.
  std::fflush(stderr);
  std::_Exit(fatal_exit);
}

}  // namespace

int launch(Launch invocation) {
  RecordJob job{std::move(invocation.inner), invocation.assets(), std::nullopt, false};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, invocation.stack_size);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, build_record, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack: " + platform::os::error_text(rc) + "\n");
  pthread_join(thread, nullptr);
  if (job.failed || !job.record) fatal("failed to create the generated application context\n");

  auto app = std::move(invocation.builder).build(std::move(*job.record));
  if (!app) fatal("error while running the application: " + app.error() + "\n");
  // The commands' children must not outlive the app, however it ends.
  platform::os::guard_children();
  auto status = invocation.run_app(std::move(*app));
  if (!status) fatal("error while running the application: " + status.error() + "\n");
  return *status;
}

}  // namespace platform::shell
