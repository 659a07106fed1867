/*
 * Starts a program with its standard streams on two pipes and talks to it in text. The parent
 * writes through a raw descriptor, reads through a stdio stream, and finish closes the input,
 * reaps the child and then closes the stream. If a pipe cannot be made, the object holds no
 * process: reads return nothing and finish returns 0.
 */
#include "child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_files.h"

namespace usdttest {

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &arguments) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0) {
        return;
    }
    if (pipe(fromChild) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return;
    }
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of words, which must not change or move before execvp.
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        dup2(fromChild[1], 2);
        close(toChild[0]);
        close(toChild[1]);
        close(fromChild[0]);
        close(fromChild[1]);
        execvp(argv[0], argv.data());
        // _exit leaves the buffers and exit handlers copied from the parent unrun.
        _exit(127);
    }
    close(toChild[0]);
    // While the parent held this write end, reading would never reach the end of output.
    close(fromChild[1]);
    input_ = toChild[1];
    output_ = fdopen(fromChild[0], "r");
}

ChildProcess::ChildProcess(ChildProcess &&other) noexcept
    : pid_(other.pid_),
      input_(other.input_),
      output_(other.output_),
      object_(std::move(other.object_)),
      finished_(other.finished_),
      status_(other.status_) {
    // The emptied source neither kills nor reaps the child that now belongs to the new object.
    other.pid_ = -1;
    other.input_ = -1;
    other.output_ = nullptr;
    other.finished_ = true;
}

ChildProcess::~ChildProcess() {
    // Without the kill, finish could wait forever for a child that ignores the end of its input.
    if (!finished_ && pid_ > 0) {
        kill(pid_, SIGKILL);
    }
    finish();
}

ChildProcess ChildProcess::probeProgram(const std::vector<std::string> &arguments) {
    ChildProcess child(usdttest::probeProgram, arguments);
    std::string line;
    if (child.readLine(&line)) {
        // Splits at the first space only: "42 /tmp/a b.so" gives "/tmp/a b.so".
        size_t space = line.find(' ');
        if (space != std::string::npos) {
            child.object_ = line.substr(space + 1);
        }
    }
    return child;
}

bool ChildProcess::readLine(std::string *line) {
    line->clear();
    if (output_ == nullptr) {
        return false;
    }
    char buffer[4096];
    // A line longer than the buffer is gathered over several rounds; a last line without a newline
    // still counts.
    while (fgets(buffer, sizeof buffer, output_) != nullptr) {
        *line += buffer;
        if (!line->empty() && line->back() == '\n') {
            line->pop_back();
            return true;
        }
    }
    return !line->empty();
}

std::string ChildProcess::readAll() {
    std::string all, line;
    while (readLine(&line)) {
        all += line + "\n";
    }
    return all;
}

void ChildProcess::write(const std::string &text) {
    if (input_ >= 0) {
        ssize_t written = ::write(input_, text.data(), text.size());
        (void)written;
    }
}

void ChildProcess::closeInput() {
    if (input_ >= 0) {
        close(input_);
        input_ = -1;
    }
}

int ChildProcess::finish() {
    closeInput();
    if (!finished_ && pid_ > 0) {
        waitpid(pid_, &status_, 0);
        finished_ = true;
    }
    if (output_ != nullptr) {
        fclose(output_);
        output_ = nullptr;
    }
    return status_;
}

}  // namespace usdttest
