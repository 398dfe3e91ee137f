// The progress line of the search on err: the file being searched, refreshed a few times a
// second, erased before other lines are written. Does nothing unless on (err is a terminal).
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

class Progress {
  public:
    Progress(std::ostream& err, bool on);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // reads and bytes: taken so far from the raw file name.
    void tick(const std::string& name, uint64_t reads, uint64_t bytes);
    // Erases the line, if shown.
    void clear();

  private:
    std::ostream& err_;
    bool on_;
    std::string name_;
    std::chrono::steady_clock::time_point start_, last_;
    bool shown_ = false;
};
