// The progress line of one raw file on err: refreshed a few times a second, erased when
// the file is done. Does nothing unless on (err is a terminal).
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

class Progress {
public:
    Progress(std::ostream& err, bool on, std::string name);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // reads and bytes: taken so far from the raw file.
    void tick(uint64_t reads, uint64_t bytes);

private:
    std::ostream& err_;
    bool on_;
    std::string name_;
    std::chrono::steady_clock::time_point start_, last_;
    bool shown_ = false;
};
