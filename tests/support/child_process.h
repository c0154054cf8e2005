// SPDX-License-Identifier: GPL-3.0-or-later
// A program a test runs as a user would: started with posix_spawn, standard input from
// /dev/null, standard output and error into two files; killed if the test leaves it
// running. One thread.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace dcc::test {

class ChildProcess {
 public:
  struct Setup {
    std::vector<std::string> words;                 // the program's path first
    std::filesystem::path out = "out.txt";          // relative paths: in `workdir`
    std::filesystem::path err = "err.txt";
    std::optional<std::filesystem::path> workdir;   // default: the test's own
    std::optional<std::vector<std::string>> env;    // default: this process's
  };

  explicit ChildProcess(Setup setup) {
    std::vector<char*> argv;
    for (std::string& w : setup.words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (setup.env) {
      for (std::string& e : *setup.env) envp.push_back(e.data());
      envp.push_back(nullptr);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (setup.workdir) posix_spawn_file_actions_addchdir_np(&actions, setup.workdir->c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, setup.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, setup.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    started_ = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), setup.env ? envp.data() : environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (started_ && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return started_; }
  void Signal(int signal) const {
    if (started_ && !status_) ::kill(pid_, signal);
  }
  // Whether it has ended (its wait status is then in Status()); does not block.
  bool Ended() {
    int status = 0;
    if (started_ && !status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  }
  const std::optional<int>& Status() const { return status_; }
  // The exit code of a program that ended by itself.
  std::optional<int> ExitCode() const {
    if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
  std::optional<int> status_;
};

}  // namespace dcc::test
