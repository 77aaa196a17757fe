/*
 * Starts child processes with posix_spawnp, follows them with waitpid and moves bytes through
 * their pipes. A caller that pipes a stream gets the parent's end in Child, passes it to write_all
 * or read_some and closes it with close_fd. The child's id goes to poll_child or reap_child; once
 * one of them has collected the exit status, the system may give that id to another process. Apart
 * from the one-time SIGPIPE setting, no state is kept between calls.
 */
#include "platform/process_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

extern char** environ;

namespace quarn::platform {

namespace {

struct PipePair {
    int read = -1;
    int write = -1;
};

int make_pipe(PipePair& p) {
    int fds[2];
    // Close-on-exec is set as the pipe is made, so a child started by another thread at the same
    // moment cannot inherit an end and hold the pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    p.read = fds[0];
    p.write = fds[1];
    return 0;
}

void close_pair(PipePair& p) {
    close_fd(p.read);
    close_fd(p.write);
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

bool spawn_child(const std::string& program, const std::vector<std::string>& args, const ChildIo& io,
                 Child& child, SpawnError& error) {
    child = Child{};
    PipePair in, out, err;
    // Ends not made yet are still -1, which close_fd skips, so this works from whichever step
    // failed.
    auto fail = [&](SpawnStep step, int code) {
        close_pair(in);
        close_pair(out);
        close_pair(err);
        error = SpawnError{step, code};
        return false;
    };
    if (io.in == ChildStream::Pipe)
        if (int e = make_pipe(in)) return fail(SpawnStep::PipeStdin, e);
    if (io.out == ChildStream::Pipe)
        if (int e = make_pipe(out)) return fail(SpawnStep::PipeStdout, e);
    if (io.err == ChildStream::Pipe)
        if (int e = make_pipe(err)) return fail(SpawnStep::PipeStderr, e);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    auto route = [&](ChildStream how, int pipe_end, int target, int null_flags) {
        if (how == ChildStream::Pipe)
            posix_spawn_file_actions_adddup2(&actions, pipe_end, target);  // dup2 drops close-on-exec
        else if (how == ChildStream::Null)
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", null_flags, 0);
    };
    route(io.in, in.read, 0, O_RDONLY);
    route(io.out, out.write, 1, O_WRONLY);
    route(io.err, err.write, 2, O_WRONLY);
    // dup2 onto itself clears close-on-exec as well.
    if (io.descriptor3 >= 0) posix_spawn_file_actions_adddup2(&actions, io.descriptor3, 3);
    // File actions run in the order they were added, so this must come last: with descriptor3 = 9
    // the child first copies 9 to 3, then closes everything from 4 up, the original 9 included.
    posix_spawn_file_actions_addclosefrom_np(&actions, io.descriptor3 >= 0 ? 4 : 3);

    // The parent ignores SIGPIPE; the child must not inherit that.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A signal mask survives exec, so without the empty one the child would start with the calling
    // thread's signals still blocked.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The pointers borrow the strings' own storage, so program and args must stay unchanged until
    // the spawn call returns.
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(SpawnStep::Start, rc);

    // The child has its own copies now. If the parent kept out.write open, reading the child's
    // output would not reach end of file when the child ends.
    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);
    child.pid = pid;
    child.stdin_fd = in.write;
    child.stdout_fd = out.read;
    child.stderr_fd = err.read;
    return true;
}

ChildState poll_child(int pid, int* exit_code) {
    if (pid <= 0) return ChildState::Unknown;
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return ChildState::Running;
    if (r < 0) return ChildState::Unknown;
    if (exit_code) *exit_code = exit_code_of(status);
    return ChildState::Exited;
}

void kill_child(int pid) {
    if (pid > 0) ::kill(pid, SIGKILL);
}

int reap_child(int pid) {
    if (pid <= 0) return -1;
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    return r == pid ? exit_code_of(status) : -1;
}

// Loops because one write may take fewer bytes than asked. An error after a partial write still
// gives -1, so the caller does not learn how much went through.
long write_all(int fd, const void* data, size_t length) {
    if (fd < 0) return -1;
    ignore_sigpipe();
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd, p + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

long read_some(int fd, void* buffer, size_t length) {
    if (fd < 0) return -1;
    ssize_t n;
    do n = ::read(fd, buffer, length);
    while (n < 0 && errno == EINTR);
    return n;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGPIPE, &sa, nullptr);
    });
}

}  // namespace quarn::platform
