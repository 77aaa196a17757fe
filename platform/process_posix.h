// Child processes: started from an argument vector (never a shell), polled, killed, reaped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quarn::platform {

enum class ChildStream { Inherit, Pipe, Null };

struct ChildIo {
    ChildStream in = ChildStream::Inherit;
    ChildStream out = ChildStream::Inherit;
    ChildStream err = ChildStream::Inherit;
    // A descriptor of the parent's that the child gets as its descriptor 3 (-1: none). The
    // parent keeps its own.
    int descriptor3 = -1;
};

// What a started child gives the parent: its id and the parent's ends of the piped streams
// (-1 where a stream is not piped). The parent's ends are close-on-exec.
struct Child {
    int pid = 0;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
};

enum class SpawnStep { PipeStdin, PipeStdout, PipeStderr, Start };

struct SpawnError {
    SpawnStep step = SpawnStep::Start;
    int code = 0;  // errno
};

// Starts `program` (looked up in PATH when it has no slash) with argv[0] = program followed by
// `args`, each reaching the child unchanged. The child inherits no descriptor beyond its three
// standard streams and `io.descriptor3`, and starts with default signal handling. On failure
// every descriptor made so far is closed, `error` says where and why, and false is returned.
bool spawn_child(const std::string& program, const std::vector<std::string>& args, const ChildIo& io,
                 Child& child, SpawnError& error);

enum class ChildState { Running, Exited, Unknown };

// Polls without blocking; Exited means the child has ended and has been reaped (its status in
// *exit_code when given: the exit status, or 128 + signal).
ChildState poll_child(int pid, int* exit_code = nullptr);
// Sends SIGKILL. Only for a child that has not been reaped yet, so its id cannot be reused.
void kill_child(int pid);
// Waits for the child to end and reaps it. Returns its exit code as poll_child does, -1 on error.
int reap_child(int pid);

// Writes all of `data` unless the reader is gone or an error occurs. Bytes written, or -1.
long write_all(int fd, const void* data, size_t length);
// One read; blocks until data, end of file (0) or an error (-1).
long read_some(int fd, void* buffer, size_t length);
// Closes fd if open and sets it to -1.
void close_fd(int& fd);

// Ignores SIGPIPE for the whole process, so that writing to a closed pipe or socket fails
// with EPIPE instead of ending the program. Safe to call from anywhere, any number of times.
void ignore_sigpipe();

}  // namespace quarn::platform
