/*
 * Starts a program with fork and execve, feeds its standard input and collects both output streams
 * in one poll loop. The argument and environment arrays are built before the fork, so the child
 * only sets up descriptors and its directory. The loop ends when both outputs are closed or the
 * deadline passes; the child is then reaped and its end turned into a status.
 */
#include "support/run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vexatest {

std::string toolPath() {
#ifdef VEXA_TOOL_PATH
    return VEXA_TOOL_PATH;
#else
    return "vexa";
#endif
}

std::string toolBmi2Path() {
#ifdef VEXA_TOOL_BMI2_PATH
    return VEXA_TOOL_BMI2_PATH;
#else
    return "vexa-bmi2";
#endif
}

namespace {

double nowSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

}  // namespace

// If a pipe or the fork fails, the result keeps its initial status of -1. A child that cannot open
// its input file or enter workDir exits with 126, one that cannot execute the program with 127.
ToolResult runTool(const ToolRun& run) {
    ToolResult res;
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) return res;

    std::vector<std::string> envStore;
    for (char** e = environ; *e; e++) {
        std::string kv = *e;
        std::string key = kv.substr(0, kv.find('='));
        // Replaced names are dropped here and added back below; a name in both env and unsetEnv
        // ends up set.
        bool drop = run.env.count(key) > 0;
        for (const auto& u : run.unsetEnv)
            if (u == key) drop = true;
        if (!drop) envStore.push_back(kv);
    }
    for (const auto& [k, v] : run.env) envStore.push_back(k + "=" + v);
    std::vector<char*> envp;
    // Pointers are taken only once envStore is complete, since a later push_back could move the
    // strings.
    for (auto& s : envStore) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStore;
    argStore.push_back(run.argv0.empty() ? run.program : run.argv0);
    for (const auto& a : run.args) argStore.push_back(a);
    std::vector<char*> argv;
    for (auto& s : argStore) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) return res;
    if (pid == 0) {
        if (run.stdinFromFile) {
            int fd = open(run.stdinPath.c_str(), O_RDONLY);
            if (fd < 0) _exit(126);
            dup2(fd, 0);
            close(fd);
        } else {
            dup2(inPipe[0], 0);
        }
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // A child still holding the write end of its own input pipe would never see end of file
        // there.
        close(inPipe[0]); close(inPipe[1]);
        close(outPipe[0]); close(outPipe[1]);
        close(errPipe[0]); close(errPipe[1]);
        // A relative stdinPath was opened from the caller's directory; a relative program path is
        // resolved after this, from workDir.
        if (!run.workDir.empty() && chdir(run.workDir.c_str()) != 0) _exit(126);
        execve(run.program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(inPipe[0]);
    // While the parent held these write ends, its reads would never reach end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    // Writing to a child that closed its input now fails with EPIPE instead of killing the caller.
    signal(SIGPIPE, SIG_IGN);

    size_t written = 0;
    int inFd = inPipe[1];
    if (run.stdinFromFile || run.stdinData.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        // A blocking write of more than the pipe has room for would wait on
        // a program that is itself waiting for its output to be read.
        fcntl(inFd, F_SETFL, fcntl(inFd, F_GETFL) | O_NONBLOCK);
    }
    int outFd = outPipe[0], errFd = errPipe[0];
    double const deadline = nowSeconds() + run.timeoutSeconds;
    char buf[65536];
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[3];
        int n = 0;
        int idxIn = -1, idxOut = -1, idxErr = -1;
        if (inFd >= 0) { fds[n] = {inFd, POLLOUT, 0}; idxIn = n++; }
        if (outFd >= 0) { fds[n] = {outFd, POLLIN, 0}; idxOut = n++; }
        if (errFd >= 0) { fds[n] = {errFd, POLLIN, 0}; idxErr = n++; }
        int const r = poll(fds, n, 100);
        if (nowSeconds() > deadline) {
            // SIGKILL is signal 9, so a run cut off here normally reports 128 + 9 = 137.
            kill(pid, SIGKILL);
            break;
        }
        if (r <= 0) continue;
        if (idxIn >= 0 && (fds[idxIn].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t const w = write(inFd, run.stdinData.data() + written,
                                    std::min<size_t>(run.stdinData.size() - written, 65536));
            if (w > 0) written += (size_t)w;
            // EAGAIN only means the pipe is full, so the rest waits for a later round; closing
            // gives the child its end of input.
            if ((w < 0 && errno != EAGAIN) || written == run.stdinData.size()) {
                close(inFd);
                inFd = -1;
            }
        }
        auto drain = [&](int idx, int& fd, std::string& into) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            // After a hang-up the pipe can still hold data, so reading goes on until read returns
            // 0.
            ssize_t const got = read(fd, buf, sizeof buf);
            if (got > 0)
                into.append(buf, (size_t)got);
            else {
                close(fd);
                fd = -1;
            }
        };
        drain(idxOut, outFd, res.out);
        drain(idxErr, errFd, res.err);
    }
    if (inFd >= 0) close(inFd);
    if (outFd >= 0) close(outFd);
    if (errFd >= 0) close(errFd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        res.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        res.status = 128 + WTERMSIG(status);
    return res;
}

}  // namespace vexatest
