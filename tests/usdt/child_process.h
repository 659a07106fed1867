// A child process with its input and output on pipes, read line by line.
#ifndef VETL_TESTS_USDT_CHILD_PROCESS_H
#define VETL_TESTS_USDT_CHILD_PROCESS_H

#include <stdio.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace usdttest {

class ChildProcess {
  public:
    // Runs program with arguments; standard error joins standard output.
    ChildProcess(const std::string &program, const std::vector<std::string> &arguments);
    ~ChildProcess();
    ChildProcess(ChildProcess &&other) noexcept;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ChildProcess &operator=(ChildProcess &&) = delete;

    // The probe program (test_main.cpp), its first line read: pid and object.
    static ChildProcess probeProgram(const std::vector<std::string> &arguments);

    bool readLine(std::string *line);  // false at the end of output
    std::string readAll();
    void write(const std::string &text);
    void closeInput();
    int finish();  // closes the input, waits; the wait status

    pid_t pid() const { return pid_; }
    const std::string &object() const { return object_; }  // the probe program's

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    FILE *output_ = nullptr;
    std::string object_;
    bool finished_ = false;
    int status_ = 0;
};

}  // namespace usdttest

#endif
