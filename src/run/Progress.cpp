/*
 * Redraws one terminal line in place: a carriage return and an erase to the line's end come before
 * each new text, and clear() uses the same pair to remove it.
 */
#include "run/Progress.h"

#include <ostream>

Progress::Progress(std::ostream& err, bool on)
    : err_(err), on_(on), start_(std::chrono::steady_clock::now()), last_(start_) {}

Progress::~Progress() { clear(); }

void Progress::clear() {
    if (on_ && shown_) err_ << "\r\033[K" << std::flush;
    shown_ = false;
}

void Progress::tick(const std::string& name, uint64_t reads, uint64_t bytes) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (name != name_) {
        name_ = name;
        start_ = now;
    }
    // The limit runs from the last redraw, whatever the file, so a new file's first ticks may go
    // unshown.
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double secs = std::chrono::duration<double>(now - start_).count();
    err_ << "\r\033[K" << name_ << ": " << reads << " reads, " << bytes / 1000000 << " MB read, "
         << static_cast<uint64_t>(secs > 0 ? static_cast<double>(reads) / secs : 0) << " reads/s"
         << std::flush;
    shown_ = true;
}
