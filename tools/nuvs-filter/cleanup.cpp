// SPDX-License-Identifier: BSD-3-Clause
#include "cleanup.h"

#include <csignal>
#include <cstring>

#include <unistd.h>

namespace nuvsfilter {

namespace {

char gPath[4096];
volatile std::sig_atomic_t gArmed = 0;

extern "C" void RemoveAndDie(int sig) {
  if (gArmed) unlink(gPath);
  // SA_RESETHAND has put back the default action, which raising it again
  // takes, once the handler returns and the signal is unblocked.
  raise(sig);
}

bool EndsTheProgram(int sig) {
  switch (sig) {
    case SIGKILL:
    case SIGSTOP:  // cannot be caught
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:  // ignored by default
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:  // stop, and the run goes on after SIGCONT
      return false;
    default: return true;
  }
}

void InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig = 1; sig <= SIGRTMAX; ++sig) {
    if (!EndsTheProgram(sig)) continue;
    struct sigaction old {};
    // The C library keeps a few signals below SIGRTMIN for itself: these
    // fail. A signal ignored by the caller stays ignored, and one that has a
    // handler already (a sanitizer's, which reports the crash) keeps it.
    if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = RemoveAndDie;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace

void RemoveOnSignal(const char* path) {
  InstallHandlers();
  gArmed = 0;
  std::strncpy(gPath, path, sizeof gPath - 1);
  gArmed = 1;
}

void KeepOnSignal() { gArmed = 0; }

}  // namespace nuvsfilter
