// Logins whose credential check must first wait (credential_guard.h says when and how
// long). A waiting login holds its connection and what its session read so far, but no
// thread and no place among the server's sessions: one timer thread hands each back to
// the server when its time has come, and the server admits it again as it admits a new
// connection. So a flood of wrong passwords costs the server no more threads than the
// logins it serves at the moment. The caps below close the longest waiting login of an
// address, a right password or not: a flood from an administrator's own address can close
// the administrator's login, one from another address only once all addresses together
// fill every place.
//
// At most `max_waiting` logins wait, `max_waiting_per_peer` of one peer address; a login
// past either cap takes the place of the one that has waited longest (of that address,
// or of all), whose connection is closed.
//
// Threading: every member may be called from any thread. The hand-back runs on the timer
// thread, with no lock of this class held.
#ifndef KVS_LOGIN_WAITS_H
#define KVS_LOGIN_WAITS_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kvs {

class Session;

// A login put aside: the session, its connection and the client's address.
struct WaitingLogin {
  std::unique_ptr<Session> session;
  int socket = -1;
  std::string peer;
  int64_t due_ms = 0;  // monotonic
};

class LoginWaits {
 public:
  // `resume` takes a login whose wait is over; `dropped` is told (for the log) why one
  // was closed before its time.
  LoginWaits(std::function<void(WaitingLogin)> resume, std::function<void(const std::string&)> dropped);
  ~LoginWaits();
  LoginWaits(const LoginWaits&) = delete;
  LoginWaits& operator=(const LoginWaits&) = delete;

  void SetCaps(int max_waiting, int max_waiting_per_peer);

  // Puts `login` aside for `wait_ms` milliseconds. Once stopped, or without a thread for
  // the timer, the login is closed at once.
  void Wait(WaitingLogin login, uint32_t wait_ms);

  // Closes every waiting login and ends the timer; later logins are closed at once.
  void Stop();

  size_t waiting() const;

 private:
  void Run();
  // REQUIRES: mutex_ held. Takes out the login waiting longest, of `peer` when not null.
  WaitingLogin TakeOldest(const std::string* peer);

  const std::function<void(WaitingLogin)> resume_;
  const std::function<void(const std::string&)> dropped_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::list<WaitingLogin> waiting_;  // in the order they came
  int max_waiting_ = 0;
  int max_waiting_per_peer_ = 0;
  bool stopped_ = false;
  std::thread timer_;
};

// Closes a login's connection and frees its session.
void CloseLogin(WaitingLogin* login);

}  // namespace kvs

#endif
