// The real binary as a child process: arguments, standard input, its folder, optionally a
// file size limit (with SIGXFSZ at its default, as a shell leaves it: the binary must
// ignore it itself to see EFBIG), both output
// streams on pipes so that a test can wait for a line and then signal it. No sleeping:
// everything waits on the pipes or on the child.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace testutil {

struct ProcessResult {
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;   // the signal that ended it
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string cwd;               // folder to run in (empty: the test's own)
    std::string input;             // standard input, then end of file
    long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes when >= 0
};

class Process {
  public:
    Process(const std::vector<std::string>& args, const ProcessOptions& options) {
        ::signal(SIGPIPE, SIG_IGN);  // a child that exits before reading its input
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0)
            return;
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
            if (options.fileSizeLimit >= 0) {
                const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                                   static_cast<rlim_t>(options.fileSizeLimit)};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            ::signal(SIGXFSZ, SIG_DFL);
            ::signal(SIGPIPE, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        // Inputs here are far below a pipe's capacity: written whole before any read.
        const char* p = options.input.data();
        size_t left = options.input.size();
        while (left > 0) {
            const ssize_t n = ::write(in[1], p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            p += n;
            left -= static_cast<size_t>(n);
        }
        ::close(in[1]);
    }
    ~Process() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            finish();
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Reads until standard output holds text (true) or both streams ended (false).
    bool waitForOutput(const std::string& text) {
        while (result_.out.find(text) == std::string::npos) {
            if (!readSome()) return result_.out.find(text) != std::string::npos;
        }
        return true;
    }

    void signal(int sig) { ::kill(pid_, sig); }

    // Reads both streams to their ends and waits for the child.
    ProcessResult finish() {
        while (readSome()) {
        }
        if (pid_ > 0 && !reaped_) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
            if (WIFEXITED(status)) result_.status = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
        }
        return result_;
    }

  private:
    // One poll over the open streams; false once both are closed.
    bool readSome() {
        pollfd fds[2];
        int n = 0;
        if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
        if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
        if (n == 0) return false;
        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) return errno == EINTR;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            int& fd = fds[i].fd == out_ ? out_ : err_;
            std::string& to = fds[i].fd == out_ ? result_.out : result_.err;
            if (got <= 0) {
                ::close(fd);
                fd = -1;
            } else {
                to.append(buffer, static_cast<size_t>(got));
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool reaped_ = false;
    ProcessResult result_;
};

// Runs to the end.
inline ProcessResult runProcess(const std::vector<std::string>& args,
                                const ProcessOptions& options = {}) {
    Process p(args, options);
    return p.finish();
}

#ifdef ORVALIS_BINARY
// `orvalis args...` run in dir, input on its standard input, optionally under a file size
// limit.
inline ProcessResult orvalis(const TempDir& dir, std::vector<std::string> args,
                             const std::string& input = "", long long fileSizeLimit = -1) {
    args.insert(args.begin(), ORVALIS_BINARY);
    return runProcess(args, ProcessOptions{dir.path(), input, fileSizeLimit});
}
#endif

}  // namespace testutil
