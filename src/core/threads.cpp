#include "core/threads.h"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace tav {
namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_entry(void* arg) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}

Status start_thread(const std::string& name, std::size_t stack_size, std::function<void()> body,
                    bool detached, pthread_t* out) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_size);
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* start = new ThreadStart{name, std::move(body)};
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, thread_entry, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return Err(std::strerror(rc));
  }
  if (out) *out = tid;
  return {};
}

}  // namespace

Status spawn_named_thread(const std::string& name, std::size_t stack_size, std::function<void()> body) {
  return start_thread(name, stack_size, std::move(body), true, nullptr);
}

Result<JoinableThread> spawn_joinable_thread(const std::string& name, std::size_t stack_size,
                                             std::function<void()> body) {
  pthread_t tid{};
  if (Status started = start_thread(name, stack_size, std::move(body), false, &tid); !started)
    return Err(started.error());
  JoinableThread t;
  t.started = true;
  t.handle = static_cast<unsigned long>(tid);
  return t;
}

void JoinableThread::join() {
  if (started) pthread_join(static_cast<pthread_t>(handle), nullptr);
  started = false;
}

}  // namespace tav
