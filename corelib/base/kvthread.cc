// Threads with a caller-owned record.
#include "kvbase/kvthread.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

constexpr int32_t kLowestPriority = 0;
constexpr int32_t kHighestPriority = 3;

// Nice offsets from the process's own nice value, per priority 0..3.
constexpr int kNiceOffset[] = {5, 0, -5, -10};

// A new thread waits on this lock before it runs, so its creator has stored
// the handle in the record first.
pthread_mutex_t g_start_lock = PTHREAD_MUTEX_INITIALIZER;

pthread_key_t g_self_key;
pthread_once_t g_self_key_once = PTHREAD_ONCE_INIT;
void CreateSelfKey() { pthread_key_create(&g_self_key, nullptr); }

// Kernel thread ids of running threads started here, so a priority can be
// applied to a thread other than the caller.
std::mutex& RunningMutex() {
  static std::mutex mutex;
  return mutex;
}
std::unordered_map<const kvs_thread*, pid_t>& Running() {
  static auto* running = new std::unordered_map<const kvs_thread*, pid_t>;
  return *running;
}

int BaseNice() {
  static const int base = [] {
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    return errno == 0 ? nice : 0;
  }();
  return base;
}

int ApplyPriority(pid_t tid, int32_t priority) {
  int nice = BaseNice() + kNiceOffset[priority];
  if (nice < -20) nice = -20;
  if (nice > 19) nice = 19;
  return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0 ? 0 : -1;
}

bool ValidPriority(int32_t priority) { return priority >= kLowestPriority && priority <= kHighestPriority; }

void* ThreadMain(void* raw) {
  auto* rec = static_cast<kvs_thread*>(raw);
  pthread_mutex_lock(&g_start_lock);
  pthread_mutex_unlock(&g_start_lock);
  kvs_thread_record(rec);
  {
    std::lock_guard<std::mutex> guard(RunningMutex());
    Running()[rec] = gettid();
  }
  kvs_thread_priority_set(rec, kvs_thread_priority_get(rec));
  uint32_t result = rec->start(rec->arg);
  {
    std::lock_guard<std::mutex> guard(RunningMutex());
    Running().erase(rec);
  }
  rec->result = result;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

// Windows takes the stack size as a minimum commit, never shrinking the
// default, so a small size keeps the default here too.
void SetStackSize(pthread_attr_t* attr, uint32_t stack_size) {
  size_t current = 0;
  pthread_attr_getstacksize(attr, &current);
  if (stack_size > current) pthread_attr_setstacksize(attr, stack_size);
}

int StartThread(kvs_thread* rec, const char* name, kvs_thread_func start, void* arg, uint32_t stack_size,
                int32_t priority, uint32_t spare, bool joinable) {
  if (rec == nullptr || start == nullptr || !ValidPriority(priority)) return -1;
  std::memset(rec->name, 0, sizeof rec->name);
  if (name != nullptr) std::strncpy(rec->name, name, sizeof rec->name - 1);
  rec->handle = 0;
  rec->start = start;
  rec->arg = arg;
  rec->stack_size = stack_size;
  rec->priority = priority;
  rec->spare = spare;
  rec->joinable = joinable ? 1 : 0;
  rec->result = 0;

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return -1;
  pthread_attr_setdetachstate(&attr, joinable ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
  SetStackSize(&attr, stack_size);
  pthread_mutex_lock(&g_start_lock);
  pthread_t handle;
  int err = pthread_create(&handle, &attr, ThreadMain, rec);
  if (err == 0) rec->handle = handle;
  pthread_mutex_unlock(&g_start_lock);
  pthread_attr_destroy(&attr);
  return err == 0 ? 0 : -1;
}

}  // namespace

KV_BEGIN_C

int kvs_thread_init(kvs_thread* rec, const char* name, kvs_thread_func start, void* arg, uint32_t stack_size,
                    int32_t priority, uint32_t spare) {
  return StartThread(rec, name, start, arg, stack_size, priority, spare, false);
}

int kvs_thread_init_joinable(kvs_thread* rec, const char* name, kvs_thread_func start, void* arg,
                             uint32_t stack_size, int32_t priority, uint32_t spare) {
  return StartThread(rec, name, start, arg, stack_size, priority, spare, true);
}

kvs_thread* kvs_thread_self(void) {
  pthread_once(&g_self_key_once, CreateSelfKey);
  return static_cast<kvs_thread*>(pthread_getspecific(g_self_key));
}

int kvs_thread_record(kvs_thread* rec) {
  pthread_once(&g_self_key_once, CreateSelfKey);
  return pthread_setspecific(g_self_key, rec) == 0 ? 0 : -1;
}

int kvs_thread_equal(const kvs_thread* a, const kvs_thread* b) { return a == b ? 1 : 0; }

int32_t kvs_thread_priority_get(const kvs_thread* rec) {
  return __atomic_load_n(&rec->priority, __ATOMIC_RELAXED);
}

int kvs_thread_priority_set(kvs_thread* rec, int32_t priority) {
  if (!ValidPriority(priority)) return -1;
  __atomic_store_n(&rec->priority, priority, __ATOMIC_RELAXED);
  if (rec == kvs_thread_self()) return ApplyPriority(gettid(), priority);
  std::lock_guard<std::mutex> guard(RunningMutex());
  auto it = Running().find(rec);
  // A thread not running yet applies its stored priority when it starts.
  if (it == Running().end()) return 0;
  return ApplyPriority(it->second, priority);
}

void kvs_thread_yield(void) { sched_yield(); }

int kvs_thread_join(kvs_thread* rec) {
  if (rec == nullptr || !rec->joinable) return EINVAL;
  // A pthread may be joined once only; the handle is cleared after that.
  if (rec->handle == 0) return ESRCH;
  int err = pthread_join(rec->handle, nullptr);
  if (err == 0) rec->handle = 0;
  return err;
}

int kvs_thread_destroy(kvs_thread* rec, kvs_thread_cleanup cleanup, void* cleanup_arg) {
  // Killing another thread can leave its locks held and the heap half
  // updated; only a thread's own record may end it.
  if (rec == nullptr || rec != kvs_thread_self()) return -1;
  {
    std::lock_guard<std::mutex> guard(RunningMutex());
    Running().erase(rec);
  }
  if (rec->handle != 0 && rec->joinable) pthread_detach(rec->handle);
  rec->handle = 0;
  if (cleanup != nullptr) cleanup(cleanup_arg);
  pthread_exit(nullptr);
}

KV_END_C
