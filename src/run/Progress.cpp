#include "run/Progress.h"

#include <ostream>

Progress::Progress(std::ostream& err, bool on, std::string name)
    : err_(err), on_(on), name_(std::move(name)), start_(std::chrono::steady_clock::now()), last_(start_) {}

Progress::~Progress() {
    if (on_ && shown_) err_ << "\r\033[K" << std::flush;
}

void Progress::tick(uint64_t reads, uint64_t bytes) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double secs = std::chrono::duration<double>(now - start_).count();
    err_ << "\r\033[K" << name_ << ": " << reads << " reads, " << bytes / 1000000 << " MB read, "
         << static_cast<uint64_t>(secs > 0 ? reads / secs : 0) << " reads/s" << std::flush;
    shown_ = true;
}
