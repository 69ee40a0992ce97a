#pragma once
// A child process for tests: started without a shell and with nothing on its
// standard input, its output read line by line as it comes, waited for with
// a time limit.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

class ChildProcess {
 public:
  // env entries "NAME=value" replace or add to this process's environment;
  // "NAME" alone removes the variable.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {});
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of standard output, or nothing at end of output or when
  // the time limit passes first.
  std::optional<std::string> readLine(std::chrono::milliseconds limit);
  // Reads standard output until a line containing needle appears.
  std::optional<std::string> waitForLine(const std::string& needle,
                                         std::chrono::milliseconds limit);
  // The exit status (128 + signal when killed), or nothing when the child
  // still runs after limit. Returns once the child has ended, even while
  // processes it started keep its output open.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // Everything written to standard error so far (read after wait()).
  std::string stderrText();
  void kill(int sig);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool errOpen_ = true;  // until standard error ends
  std::string outBuf_;
  std::string errBuf_;
  std::optional<int> status_;
};

}  // namespace velmora::testing
