#pragma once
// The probe (or the application) as a child process of the window tests: its own process group (so
// its web processes go with it), standard input for the driver's lines, standard output read line
// by line, standard error kept in a file.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using Seconds = std::chrono::seconds;

class ProbeProcess {
  public:
    // Starts `program` (the probe by default); without `display` it gets no X or Wayland display.
    // `extra_env` ("NAME=value" each) is added to the environment.
    explicit ProbeProcess(const std::vector<std::string>& args, std::string program = PROBE_PATH,
                          bool display = true, const std::vector<std::string>& extra_env = {});
    ProbeProcess(const ProbeProcess&) = delete;
    ProbeProcess& operator=(const ProbeProcess&) = delete;
    ~ProbeProcess();

    pid_t pid() const { return pid_; }
    // The next output line that starts with `prefix`; every line read is kept in output().
    std::optional<std::string> wait_for(const std::string& prefix, Seconds timeout);
    void send(const std::string& line);
    // The exit code, or nothing when the probe did not end in time (or died by a signal).
    std::optional<int> wait_exit(Seconds timeout);
    std::vector<std::string> output() const;
    std::string error_output() const;

  private:
    void read_output(int fd);

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    std::string home_;
    std::string stderr_path_;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::size_t consumed_ = 0;
    bool closed_ = false;
    bool exited_ = false;
};

// Runs a shell command and gives its standard output.
std::string run(const std::string& command);

// Polls `condition` every 50 ms until it holds or `timeout` passes.
template <class Condition>
bool eventually(Condition condition, Seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace e2e
