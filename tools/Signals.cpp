// Signal handling of h263enc: the stop request and the removal of temporary
// files; the handlers touch only the flags and names set up here.
#include "Signals.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <initializer_list>

namespace {

// A slot is live while its flag is set; its path is written before the flag.
constexpr int kSlots = 8;
char temp_names[kSlots][PATH_MAX];
volatile sig_atomic_t temp_live[kSlots];
// Read on other threads as well (the input's reader), hence atomic; lock-free
// atomics are safe in a signal handler.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set in a signal handler");

void Remove_Temporaries() {
    for (int i = 0; i < kSlots; i++) {
        if (temp_live[i]) unlink(temp_names[i]);
    }
}

void Die(int signal_number) {
    Remove_Temporaries();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void On_Stop(int signal_number) {
    if (stop_signal.load() != 0) {
        Die(signal_number);
        return;
    }
    stop_signal.store(signal_number);
}

// Installs handler unless the signal is ignored. Without SA_RESTART a read
// that waits for input returns, so a stop request is seen at once.
void Install(int signal_number, void (*handler)(int)) {
    struct sigaction old {};
    if (sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void Install_Signal_Handlers() {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) Install(signal_number, On_Stop);
    for (int signal_number : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL}) {
        Install(signal_number, Die);
    }
    // A closed pipe and a file-size limit become write errors.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

int Stop_Signal() {
    return stop_signal.load();
}

int Register_Temporary(const char* path) {
    const size_t length = std::strlen(path);
    if (length >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; i++) {
        if (!temp_live[i]) {
            std::memcpy(temp_names[i], path, length + 1);
            temp_live[i] = 1;
            return i;
        }
    }
    return -1;
}

void Release_Temporary(int slot) {
    if (slot >= 0 && slot < kSlots) temp_live[slot] = 0;
}
