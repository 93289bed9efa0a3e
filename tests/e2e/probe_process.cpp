/*
 * Starts a child program with its input and output on pipes and lets a test talk to it line by
 * line. The constructor prepares a scratch folder, the environment and the pipes, spawns the
 * child, then hands the output pipe to a reader thread. That thread appends whole lines to a list
 * which the waiting and copying methods share with it under one mutex, and a condition variable
 * wakes a waiter when lines arrive or the pipe ends. The destructor kills what is left of the
 * process group first, because the reader can only be joined once the pipe has no writer.
 */
#include "probe_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

// POSIX leaves this declaration to the program; it has to stand outside the namespace to name the
// C library's variable.
extern char** environ;

namespace e2e {

ProbeProcess::ProbeProcess(const std::vector<std::string>& args, std::string program, bool display,
                           const std::vector<std::string>& extra_env) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array, not a
    // pointer to a literal.
    char home_template[] = "/tmp/webhost-e2e-XXXXXX";
    if (!mkdtemp(home_template))
        throw std::runtime_error("mkdtemp failed");
    home_ = home_template;
    stderr_path_ = home_ + "/stderr.txt";

    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Without this the child would hold a write end of its own standard input and never see it
    // end.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose ID is the child's own pid, which is what lets the destructor
    // address the group as -pid_.
    posix_spawnattr_setpgroup(&attr, 0);

    // The probe's data and cache folders go to a fresh folder; the accessibility bus is not
    // wanted under Xvfb.
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.starts_with("XDG_DATA_HOME=") || v.starts_with("XDG_CACHE_HOME="))
            continue;
        if (!display && (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=")))
            continue;
        env_text.push_back(v);
    }
    env_text.push_back("XDG_DATA_HOME=" + home_ + "/data");
    env_text.push_back("XDG_CACHE_HOME=" + home_ + "/cache");
    env_text.push_back("NO_AT_BRIDGE=1");
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    // These pointers lead into the strings of env_text, so that vector must not change from here
    // until the spawn.
    std::vector<char*> env;
    for (auto& v : env_text)
        env.push_back(v.data());
    env.push_back(nullptr);
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The path is used as given, without a PATH search, and an error comes back as the return
    // value, not in errno.
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(in[0]);
    // If this copy of the write end stayed open, the reader would never reach the end of the
    // output.
    close(out[1]);
    if (rc != 0)
        throw std::runtime_error("cannot start the probe");
    stdin_fd_ = in[1];
    // Started after the last throw, since destroying a joinable std::thread ends the process. The
    // thread owns the descriptor and closes it.
    reader_ = std::thread([this, fd = out[0]] { read_output(fd); });
}

ProbeProcess::~ProbeProcess() {
    if (!exited_ && pid_ > 0) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    } else if (pid_ > 0) {
        kill(-pid_, SIGKILL);  // web processes left behind, if any
    }
    if (stdin_fd_ >= 0)
        close(stdin_fd_);
    if (reader_.joinable())
        reader_.join();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
}

// Reads may split lines anywhere: "STEP sh" followed by "own\nDO" stores "STEP shown" and keeps
// "DO" until its newline comes.
void ProbeProcess::read_output(int fd) {
    std::string partial;
    std::array<char, 4096> buf{};
    for (;;) {
        const ssize_t n = read(fd, buf.data(), buf.size());
        if (n <= 0)
            break;
        partial.append(buf.data(), static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = partial.find('\n')) != std::string::npos) {
            std::lock_guard lock(mutex_);
            lines_.push_back(partial.substr(0, nl));
            partial.erase(0, nl + 1);
            changed_.notify_all();
        }
    }
    close(fd);
    // Set only after the last line is stored, so a waiter that sees the flag has all the lines to
    // look at.
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

// Lines passed over are not looked at again by later calls, so waits must follow the order of the
// output: waiting for "DONE" also uses up an earlier "SETUP". The deadline is fixed once, so other
// lines do not extend it. Stored lines are scanned before the closed flag is checked, so the last
// words of an ended child are still found.
std::optional<std::string> ProbeProcess::wait_for(const std::string& prefix, Seconds timeout) {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (consumed_ < lines_.size()) {
            const auto& line = lines_[consumed_++];
            if (line.starts_with(prefix))
                return line;
        }
        if (closed_)
            return std::nullopt;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout)
            return std::nullopt;
    }
}

void ProbeProcess::send(const std::string& line) {
    const std::string text = line + "\n";
    if (write(stdin_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("cannot write to the probe");
    }
}

std::optional<int> ProbeProcess::wait_exit(Seconds timeout) {
    int status = 0;
    const bool ended = eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!ended)
        return std::nullopt;
    // The child is reaped now, so the destructor must not wait for it again; this also holds for a
    // death by signal, which returns nothing below.
    exited_ = true;
    if (!WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status);
}

std::vector<std::string> ProbeProcess::output() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string ProbeProcess::error_output() const {
    std::ifstream in(stderr_path_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The exit status is dropped, and a shell that cannot be started gives the same empty string as a
// command that prints nothing.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    pclose(p);
    return out;
}

}  // namespace e2e
