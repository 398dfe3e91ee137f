/*
 * Watches the index files in use through a fixed table of 16 slots, so that a change under a run
 * is noticed. guard claims a slot, guardMapping adds the mapped range and release frees the slot.
 * Two signal handlers set the shared changed flag, one on a lease break, one on a fault inside a
 * guarded mapping. changedUnderRun only reads that flag, while changeError can also compare the
 * files with their recorded state.
 */
#include "index/IndexGuard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace indexfile {
namespace {

constexpr int kSlots = 16;

struct Slot {
    std::atomic<bool> used{false};
    std::atomic<uintptr_t> base{0};
    std::atomic<size_t> bytes{0};
    int fd = -1;
    std::string path;
    struct stat at {};
};

Slot slots[kSlots];
std::mutex slotsMutex;  // guard and release; the handlers only read atomics
std::atomic<bool> changed{false};
std::atomic<int> changedSlot{-1};
static_assert(std::atomic<bool>::is_always_lock_free &&
              std::atomic<uintptr_t>::is_always_lock_free);

struct sigaction previousBus {};

extern "C" void onLeaseBreak(int) { changed.store(true, std::memory_order_relaxed); }

extern "C" void onBus(int signal, siginfo_t* info, void* context) {
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (int i = 0; i < kSlots; ++i) {
        if (!slots[i].used.load(std::memory_order_relaxed)) continue;
        const uintptr_t base = slots[i].base.load(std::memory_order_relaxed);
        const size_t bytes = slots[i].bytes.load(std::memory_order_relaxed);
        if (base == 0 || at < base || at - base >= bytes) continue;
        // The page the file no longer backs, as zeros: the access is retried and reads
        // them, and the run publishes nothing more.
        const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        // Rounds down to the page: with 4096-byte pages, 0x12345 gives 0x12000. MAP_FIXED puts
        // zeros over that page only, so another lost page faults by itself.
        void* start = reinterpret_cast<void*>(at / page * page);
        if (::mmap(start, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
            MAP_FAILED)
            break;
        int none = -1;
        changedSlot.compare_exchange_strong(none, i);
        changed.store(true, std::memory_order_relaxed);
        return;
    }
    // Not an index's page: as without this handler.
    if (previousBus.sa_flags & SA_SIGINFO) {
        if (previousBus.sa_sigaction != nullptr)
            return previousBus.sa_sigaction(signal, info, context);
    } else if (previousBus.sa_handler != SIG_DFL && previousBus.sa_handler != SIG_IGN &&
               previousBus.sa_handler != nullptr) {
        return previousBus.sa_handler(signal);
    }
    ::signal(signal, SIG_DFL);  // the retried access dies of it
}

void installHandlers() {
    // Runs once: a second installation would store onBus itself in previousBus, and passing on a
    // foreign fault would then call onBus without end.
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = onBus;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigaction(SIGBUS, &action, &previousBus);
        struct sigaction lease {};
        lease.sa_handler = onLeaseBreak;
        sigemptyset(&lease.sa_mask);
        lease.sa_flags = SA_RESTART;
        sigaction(SIGIO, &lease, nullptr);
        return true;
    }();
    (void)installed;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::string changedMessage(const std::string& path) {
    return "index '" + path +
           "' changed during the run; replace an index with `orvalis index` or `mv`, never by "
           "copying over it";
}

}  // namespace

bool changedUnderRun() { return changed.load(std::memory_order_relaxed); }

std::string changeError() {
    std::lock_guard lock(slotsMutex);
    // A recorded fault names its own slot. Otherwise, with changed set, the first slot in use
    // gives its path, and without it the files' present state decides.
    const int faulted = changedSlot.load();
    if (faulted >= 0 && slots[faulted].used.load()) return changedMessage(slots[faulted].path);
    for (Slot& s : slots) {
        if (!s.used.load()) continue;
        struct stat now {};
        if (changed.load() || ::fstat(s.fd, &now) != 0 || !sameFile(now, s.at)) {
            // Makes a difference found by fstat lasting, and visible to changedUnderRun.
            changed.store(true);
            return changedMessage(s.path);
        }
    }
    return changed.load() ? changedMessage("?") : "";
}

int guard(const std::string& path, int fd, bool& leased, bool lease) {
    // Must precede the lease: the default action of SIGIO would end the process on a lease break.
    installHandlers();
    leased = false;
    std::lock_guard lock(slotsMutex);
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = slots[i];
        if (s.used.load()) continue;
        s.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (s.fd < 0) return -1;
        // Taken before fstat, so that the state recorded is the one the lease protects. Without a
        // lease the slot is still filled, and changeError can compare.
        leased = lease && ::fcntl(s.fd, F_SETLEASE, F_RDLCK) == 0;
        if (::fstat(s.fd, &s.at) != 0) {
            ::close(s.fd);
            s.fd = -1;
            return -1;
        }
        s.path = path;
        s.base.store(0);
        s.bytes.store(0);
        s.used.store(true);
        return i;
    }
    return -1;
}

void guardMapping(int handle, const void* base, size_t bytes) {
    if (handle < 0 || handle >= kSlots) return;
    // Size before base, because onBus passes over a slot whose base is 0; the other order would
    // leave a moment with a base but no size.
    slots[handle].bytes.store(bytes);
    slots[handle].base.store(reinterpret_cast<uintptr_t>(base));
}

void release(int handle) {
    if (handle < 0 || handle >= kSlots) return;
    std::lock_guard lock(slotsMutex);
    Slot& s = slots[handle];
    s.used.store(false);
    s.base.store(0);
    s.bytes.store(0);
    int none = handle;
    // Clears the record only if it names this slot, so that the slot's next user is not blamed for
    // the old fault; changed itself stays set.
    changedSlot.compare_exchange_strong(none, -1);
    // A lease belongs to the open file description, which duplicated descriptors share, so it is
    // dropped explicitly and not left to the close.
    if (s.fd >= 0) {
        ::fcntl(s.fd, F_SETLEASE, F_UNLCK);
        ::close(s.fd);
    }
    s.fd = -1;
}

void clearChange() {
    changed.store(false);
    changedSlot.store(-1);
}

}  // namespace indexfile
