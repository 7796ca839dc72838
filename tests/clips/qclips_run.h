// Runs qclips on a knowledge base for a test: a directory of the test's own
// with copies of the sample table, the .clp file written there, qclips run
// in it with a runtime directory of its own; what it printed on standard
// output and on werror (standard error), its exit code, and the table as
// python3-dbfread reads it afterwards.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/command_run.h"
#include "tests/support/process_table.h"
#include "tests/support/temp_dir.h"

namespace qclipstest {

inline std::string BinPath(const std::string& program) { return std::string(PROJECT_BIN_DIR) + "/" + program; }

struct KbRun {
  int exitCode = -1;
  std::string output;  // standard output
  std::string errors;  // standard error: werror and the shell's own messages
};

class KbDirectory {
 public:
  KbDirectory() : dir_("qclips-test") {
    std::filesystem::create_directory(dir_.File("run"));
    std::string examples = std::string(PROJECT_SOURCE_ROOT) + "/examples/";
    std::filesystem::copy_file(examples + "customer.dbf", dir_.File("customer.dbf"));
    std::filesystem::copy_file(examples + "customer.dbt", dir_.File("customer.dbt"));
  }
  const std::string& path() const { return dir_.path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }

  // The environment part of a command line that runs a program here.
  std::string Environment() const {
    return "cd " + testsupport::ShellQuoted(path()) + " && env -u TABLINK_QUIET XDG_RUNTIME_DIR=" +
           testsupport::ShellQuoted(File("run")) + " PLATFORM_BACKEND=headless ";
  }

  // Writes `kb` as kb.clp and runs `qclips kb.clp` to its end.
  KbRun Run(const std::string& kb, const std::string& name = "kb.clp") const {
    testsupport::WriteBytes(File(name), kb);
    std::string command = Environment() + testsupport::ShellQuoted(BinPath("qclips")) + " " + name +
                          " 2>" + testsupport::ShellQuoted(File("errors.txt")) + " </dev/null";
    testsupport::CommandRun run = testsupport::RunShell(command);
    KbRun result;
    result.exitCode = run.exitCode;
    result.output = run.output;
    result.errors = testsupport::ReadBytes(File("errors.txt"));
    return result;
  }

  // The table's records as python3-dbfread reads them (read_table.py), or
  // one line starting with "error:".
  std::vector<std::string> Records(const std::string& table = "customer.dbf") const {
    testsupport::CommandRun run = testsupport::RunShell(
        "/usr/bin/python3 " + testsupport::ShellQuoted(std::string(PROJECT_SOURCE_ROOT) + "/tests/clips/read_table.py") +
        " " + testsupport::ShellQuoted(File(table)) + " 2>&1");
    std::vector<std::string> lines;
    if (run.exitCode != 0) return {"error: " + run.output};
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  testsupport::TempDir dir_;
};

// The field values of one record line of KbDirectory::Records, the mark first.
inline std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, '|')) parts.push_back(part);
  if (!line.empty() && line.back() == '|') parts.push_back("");
  return parts;
}

// A qclips that runs beside the test: its standard input a pipe the test
// writes lines into, its standard output and error in files.
class LiveKb {
 public:
  LiveKb(const KbDirectory& dir, const std::string& kb) : dir_(dir) {
    testsupport::WriteBytes(dir.File("live.clp"), kb);
    int input[2];
    if (pipe(input) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], 0);
      int out = open(dir.File("live-out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(dir.File("live-err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      close(input[0]);
      close(input[1]);
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      setenv("XDG_RUNTIME_DIR", dir.File("run").c_str(), 1);
      setenv("PLATFORM_BACKEND", "headless", 1);
      unsetenv("TABLINK_QUIET");
      std::string program = BinPath("qclips");
      execl(program.c_str(), program.c_str(), "live.clp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(input[0]);
    input_ = input[1];
  }
  ~LiveKb() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  std::string Output() const { return testsupport::ReadBytes(dir_.File("live-out.txt")); }
  std::string Errors() const { return testsupport::ReadBytes(dir_.File("live-err.txt")); }

  // Waits until the output holds `text`; false after `seconds`.
  bool WaitForOutput(const std::string& text, int seconds = 20) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (Output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void WriteLine(const std::string& line) {
    std::string text = line + "\n";
    if (write(input_, text.data(), text.size()) < 0) return;
  }
  // Waits for qclips to end; its exit code (128 + signal when a signal
  // ended it), -1 when it did not end in time.
  int Wait(int seconds = 20) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  const KbDirectory& dir_;
  pid_t pid_ = -1;
  int input_ = -1;
  bool exited_ = false;
};

// Whether process `pid` is gone (or a zombie nobody waits for) within `seconds`.
inline bool GoneWithin(pid_t pid, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    std::string stat = testsupport::ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace qclipstest
