#include "pipeline/temporary_files.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace tavo {
namespace {

// The program's only mutable global state, and only because a signal handler can reach nothing
// else: the paths of the temporary files being written, and the holds of the renames below. The
// slots are claimed and released with lock-free atomic operations and the handler only reads a path
// and unlinks it, so the handler never waits for a thread it interrupted and never sees a path
// while it is being copied.
constexpr std::size_t kSlots = 1024;      // four files per run, runs at once up to kMaxThreads
constexpr std::size_t kPathBytes = 4096;  // PATH_MAX on Linux, terminating NUL included

enum SlotState : int {
  kFree,     // may be claimed
  kFilling,  // claimed, path being copied: the file does not exist yet
  kReady,    // path complete, may be removed by the handler
  kTaken,    // claimed by the handler, which removes it and ends the program
};

struct Slot {
  std::atomic<int> state{kFree};
  char path[kPathBytes];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free slots");

Slot temporary_slots[kSlots];

// The holds of InterruptHold: how many are open, or -1 once the program is ending. A signal that
// finds holds open leaves its number in pending_signal, and the last hold to end ends the
// program. The signal is stored before the handler tries to end the program and a hold ends
// before it looks for a signal, so one of the two always sees the other.
std::atomic<int> open_holds{0};
std::atomic<int> pending_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free holds");

[[noreturn]] void remove_temporary_files_and_exit(int signal_number) {
  for (Slot& slot : temporary_slots) {
    int expected = kReady;
    if (slot.state.compare_exchange_strong(expected, kTaken)) ::unlink(slot.path);
  }
  ::_exit(128 + signal_number);
}

// Ends the program for `signal_number` unless a hold is open or another thread is ending it.
void end_unless_held(int signal_number) {
  int expected = 0;
  if (open_holds.compare_exchange_strong(expected, -1)) {
    remove_temporary_files_and_exit(signal_number);
  }
}

extern "C" void on_interrupt(int signal_number) {
  const int saved_errno = errno;
  pending_signal.store(signal_number);
  end_unless_held(signal_number);
  errno = saved_errno;
}

void handle_unless_ignored(int signal_number) {
  struct sigaction previous {};
  if (::sigaction(signal_number, nullptr, &previous) != 0) return;
  if (previous.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

TemporaryFileRegistration::TemporaryFileRegistration(const std::string& path) {
  if (path.size() >= kPathBytes) return;
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& slot = temporary_slots[i];
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(kReady);
    slot_ = static_cast<int>(i);
    return;
  }
}

TemporaryFileRegistration::~TemporaryFileRegistration() {
  if (slot_ < 0) return;
  // Fails only when the handler has taken the slot; the program is then ending anyway.
  int expected = kReady;
  temporary_slots[slot_].state.compare_exchange_strong(expected, kFree);
}

InterruptHold::InterruptHold() {
  for (;;) {
    int holds = open_holds.load();
    if (holds < 0) {
      // The program is ending on another thread: nothing more may be renamed.
      for (;;) ::pause();
    }
    if (open_holds.compare_exchange_weak(holds, holds + 1)) return;
  }
}

InterruptHold::~InterruptHold() {
  if (open_holds.fetch_sub(1) != 1) return;
  if (const int signal_number = pending_signal.load(); signal_number != 0) {
    end_unless_held(signal_number);
  }
}

void install_interrupt_cleanup() {
  handle_unless_ignored(SIGINT);
  handle_unless_ignored(SIGTERM);
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace tavo
