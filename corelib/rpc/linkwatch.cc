// The watch on the links to the servers: one epoll instance holds every watched socket
// with a one-shot interest in the peer's end (the system always reports a hang-up and an
// error too), and one thread waits on it, setting the mark of each link it hears of.
// Replies and other data wake nobody: a link costs the thread nothing until it ends.
#include "kvrpc/linkwatch.h"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

namespace kvrpc {
namespace {

// The watch's own entry in its epoll set, the request to end; links are numbered from 1.
constexpr uint64_t kStopTicket = 0;
constexpr int kEventsPerWait = 16;

class LinkWatch {
 public:
  // Made at the first watch and never destroyed: a link may be unwatched by another
  // library's static destructor at the end of the process.
  static LinkWatch& Instance() {
    static LinkWatch* const watch = Made(new LinkWatch);
    return *watch;
  }
  // The watch when one was made, else null.
  static LinkWatch* Existing() { return made_.load(std::memory_order_acquire); }

  // Asks the thread to end and waits for it; later links go unwatched. Called as the
  // library goes, so that no thread runs code that is about to be unmapped.
  void Stop() {
    pthread_mutex_lock(&mutex_);
    stopped_ = true;
    const bool running = running_;
    if (running) {
      const uint64_t one = 1;
      const ssize_t written = write(stop_, &one, sizeof one);
      (void)written;
      running_ = false;
    }
    pthread_mutex_unlock(&mutex_);
    if (running) pthread_join(thread_, nullptr);
  }

  std::shared_ptr<const LinkMark> Watch(int socket, uint64_t* ticket) {
    auto mark = std::make_shared<LinkMark>();
    *ticket = 0;
    pthread_mutex_lock(&mutex_);
    if (Start()) {
      const uint64_t next = next_ticket_++;
      epoll_event interest{};
      interest.events = EPOLLRDHUP | EPOLLONESHOT;
      interest.data.u64 = next;
      marks_[next] = mark;
      if (epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &interest) == 0) {
        *ticket = next;
      } else {
        marks_.erase(next);
      }
    }
    pthread_mutex_unlock(&mutex_);
    return mark;
  }

  void Unwatch(uint64_t ticket, int socket) {
    if (ticket == 0) return;
    pthread_mutex_lock(&mutex_);
    // Gone already in a child made by fork(): its set is a new one.
    if (epoll_ >= 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, socket, nullptr);
    marks_.erase(ticket);
    pthread_mutex_unlock(&mutex_);
  }

 private:
  LinkWatch() { pthread_atfork(&LinkWatch::BeforeFork, &LinkWatch::AfterForkInParent, &LinkWatch::AfterForkInChild); }
  static LinkWatch* Made(LinkWatch* watch) {
    made_.store(watch, std::memory_order_release);
    return watch;
  }

  // The epoll set and the thread, made once. REQUIRES: mutex_ held.
  bool Start() {
    if (running_) return true;
    if (stopped_) return false;
    CloseDescriptors();
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.u64 = kStopTicket;
    if (epoll_ < 0 || stop_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, stop_, &stop) != 0) {
      CloseDescriptors();
      return false;
    }
    // The program's signals go to the program's threads: the watch takes none.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    running_ = pthread_create(&thread_, nullptr, &LinkWatch::Run, this) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!running_) {
      CloseDescriptors();
      return false;
    }
    pthread_setname_np(thread_, "kvlinkwatch");
    return true;
  }

  static void* Run(void* self) {
    static_cast<LinkWatch*>(self)->Loop();
    return nullptr;
  }

  void Loop() {
    epoll_event events[kEventsPerWait];
    for (;;) {
      const int count = epoll_wait(epoll_, events, kEventsPerWait, -1);
      if (count < 0) {
        if (errno == EINTR) continue;
        return;
      }
      bool stop = false;
      pthread_mutex_lock(&mutex_);
      for (int i = 0; i < count; ++i) {
        if (events[i].data.u64 == kStopTicket) {
          stop = true;
          continue;
        }
        // A link unwatched meanwhile has no entry left.
        const auto found = marks_.find(events[i].data.u64);
        if (found != marks_.end()) found->second->hung_up.store(true, std::memory_order_release);
      }
      pthread_mutex_unlock(&mutex_);
      if (stop) return;
    }
  }

  void CloseDescriptors() {
    if (epoll_ >= 0) close(epoll_);
    if (stop_ >= 0) close(stop_);
    epoll_ = stop_ = -1;
  }

  // fork() copies no thread but the caller's: the mutex is taken across it so that the
  // child's copy is free, and the child, which has no watch thread, makes its own set and
  // thread when it next watches a link (the parent's set is shared with the child until
  // the child lets go of it).
  static void BeforeFork() { pthread_mutex_lock(&Instance().mutex_); }
  static void AfterForkInParent() { pthread_mutex_unlock(&Instance().mutex_); }
  static void AfterForkInChild() {
    LinkWatch& watch = Instance();
    watch.running_ = false;
    watch.CloseDescriptors();
    pthread_mutex_unlock(&watch.mutex_);
  }

  static inline std::atomic<LinkWatch*> made_{nullptr};

  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;  // guards everything below
  int epoll_ = -1;
  int stop_ = -1;  // eventfd written to end the thread
  pthread_t thread_{};
  bool running_ = false;
  bool stopped_ = false;  // the library is going: no thread any more
  uint64_t next_ticket_ = kStopTicket + 1;
  std::unordered_map<uint64_t, std::shared_ptr<LinkMark>> marks_;  // by ticket
};

// Stops the watch's thread as the library is unloaded or the process ends.
struct StopWithTheLibrary {
  ~StopWithTheLibrary() {
    if (LinkWatch* watch = LinkWatch::Existing()) watch->Stop();
  }
} g_stop_with_the_library;

}  // namespace

std::shared_ptr<const LinkMark> WatchLink(int socket, uint64_t* ticket) {
  return LinkWatch::Instance().Watch(socket, ticket);
}

void UnwatchLink(uint64_t ticket, int socket) { LinkWatch::Instance().Unwatch(ticket, socket); }

}  // namespace kvrpc
