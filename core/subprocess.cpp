/*
 * Starts one child program at a time and holds its process id and the parent's pipe ends until
 * they are released. The public spawn variants differ only in the mode and descriptor they hand to
 * start(), which fills the members once the child exists. Two flags steer the rest: spawned_
 * blocks a second start until reset(), and reaped_ marks an id that must no longer be signalled.
 * Destruction, move assignment and reset() all go through release(). The last two functions stand
 * apart and build Windows command lines from text alone.
 */
#include "core/subprocess.h"

#include <cstdio>
#include <utility>

#include "platform/process_posix.h"

namespace quarn {

namespace pf = platform;

Subprocess::~Subprocess() { release(); }

// The members already hold their defaults here, so the release() inside the assignment finds no
// child to kill.
Subprocess::Subprocess(Subprocess&& other) noexcept { *this = std::move(other); }

Subprocess& Subprocess::operator=(Subprocess&& other) noexcept {
    if (this == &other) return *this;
    // The child held so far is ended first, since overwriting its id and descriptors would leave
    // nothing to reap or close them with.
    release();
    // Each exchange leaves the source as if it had never spawned, so its destructor cannot kill
    // the child that moved here.
    pid_ = std::exchange(other.pid_, 0);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
    spawned_ = std::exchange(other.spawned_, false);
    reaped_ = std::exchange(other.reaped_, false);
    return *this;
}

bool Subprocess::spawn(const std::string& program, const std::vector<std::string>& arguments) {
    return start(program, arguments, Mode::Plain);
}

bool Subprocess::spawn_handing_over(const std::string& program, const std::vector<std::string>& arguments,
                                    int descriptor) {
    return start(program, arguments, Mode::Plain, descriptor);
}

bool Subprocess::spawn_with_pipe(const std::string& program, const std::vector<std::string>& arguments) {
    return start(program, arguments, Mode::OutErr);
}

bool Subprocess::spawn_with_io_pipes(const std::string& program, const std::vector<std::string>& arguments) {
    return start(program, arguments, Mode::All);
}

bool Subprocess::start(const std::string& program, const std::vector<std::string>& arguments, Mode mode,
                       int descriptor3) {
    // This stays true after the child has exited, so a finished object also needs reset() before
    // it can start another.
    if (spawned_) {
        std::fprintf(stderr, "[Subprocess] Already spawned\n");
        return false;
    }
    pf::ChildIo io;
    // Streams not set to Pipe here keep the ChildIo defaults; OutErr pipes two of them and All
    // pipes the input as well.
    if (mode != Mode::Plain) io.out = io.err = pf::ChildStream::Pipe;
    if (mode == Mode::All) io.in = pf::ChildStream::Pipe;
    io.descriptor3 = descriptor3;
    pf::Child child;
    pf::SpawnError error;
    if (!pf::spawn_child(program, arguments, io, child, error)) {
        const char* what = "CreateProcess failed";
        switch (error.step) {
            case pf::SpawnStep::PipeStdin: what = "CreatePipe (stdin) failed"; break;
            case pf::SpawnStep::PipeStdout: what = "CreatePipe (stdout) failed"; break;
            case pf::SpawnStep::PipeStderr: what = "CreatePipe (stderr) failed"; break;
            case pf::SpawnStep::Start:
                what = mode == Mode::Plain    ? "CreateProcess failed"
                       : mode == Mode::OutErr ? "CreateProcess (pipe) failed"
                                              : "CreateProcess (io_pipes) failed";
                break;
        }
        std::fprintf(stderr, "[Subprocess] %s: %lu\n", what, static_cast<unsigned long>(error.code));
        return false;
    }
    // Members change only after success, so a failed start leaves the object ready for another
    // try.
    pid_ = child.pid;
    stdin_fd_ = child.stdin_fd;
    stdout_fd_ = child.stdout_fd;
    stderr_fd_ = child.stderr_fd;
    spawned_ = true;
    reaped_ = false;
    return true;
}

int Subprocess::write_stdin(const void* data, int length) {
    // A null pointer is accepted only together with length 0.
    if (stdin_fd_ < 0 || length < 0 || (!data && length > 0)) return -1;
    return static_cast<int>(pf::write_all(stdin_fd_, data, static_cast<size_t>(length)));
}

void Subprocess::close_stdin() { pf::close_fd(stdin_fd_); }

namespace {
// End of data and read errors both become 0, so a loop that reads while the result is positive
// stops on either. A missing pipe is told apart by -1, and that test comes before the buffer is
// looked at.
int read_pipe(int fd, void* buffer, int length) {
    if (fd < 0) return -1;
    if (!buffer || length <= 0) return 0;
    long n = pf::read_some(fd, buffer, static_cast<size_t>(length));
    return n > 0 ? static_cast<int>(n) : 0;
}
}  // namespace

int Subprocess::read_stdout(void* buffer, int length) { return read_pipe(stdout_fd_, buffer, length); }

int Subprocess::read_stderr(void* buffer, int length) { return read_pipe(stderr_fd_, buffer, length); }

void Subprocess::close_pipe() {
    pf::close_fd(stdin_fd_);
    pf::close_fd(stdout_fd_);
    pf::close_fd(stderr_fd_);
}

// Polling also updates state: once the child is found gone, reaped_ is set and later calls answer
// false without asking the system again.
bool Subprocess::is_running() {
    if (!spawned_ || reaped_) return false;
    switch (pf::poll_child(pid_)) {
        case pf::ChildState::Running: return true;
        case pf::ChildState::Exited: reaped_ = true; return false;
        // Not our child any more (reaped elsewhere): its id must never be signalled again.
        case pf::ChildState::Unknown: reaped_ = true; return false;
    }
    return false;
}

void Subprocess::terminate() {
    // A reaped child's id may already belong to another process.
    if (spawned_ && !reaped_) pf::kill_child(pid_);
}

// Leaves the id and both flags as they are, which is enough for a destructor; reset() clears them
// afterwards. A child that exited without being polled also passes through the kill, and its id
// stays reserved until it is reaped, so the signal cannot reach a stranger.
void Subprocess::release() {
    if (spawned_ && !reaped_) {
        pf::kill_child(pid_);
        pf::reap_child(pid_);
    }
    close_pipe();
}

void Subprocess::reset() {
    release();
    pid_ = 0;
    spawned_ = false;
    reaped_ = false;
}

std::string quote_windows_arg(const std::string& arg) {
    // An empty argument must be quoted too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else if (c == '"') {
            // Backslashes before a quote are doubled and one more escapes the quote itself: one
            // backslash and a quote become three backslashes and a quote.
            out.append(2 * backslashes + 1, '\\');
            out.push_back('"');
            backslashes = 0;
        } else {
            // Before any other character backslashes are literal, so the held ones go out in the
            // same number.
            out.append(backslashes, '\\');
            out.push_back(c);
            backslashes = 0;
        }
    }
    // A trailing run is doubled because the closing quote follows it; a single backslash there
    // would escape that quote and run into the next argument.
    out.append(2 * backslashes, '\\');
    out.push_back('"');
    return out;
}

std::string build_windows_cmdline(const std::string& program, const std::vector<std::string>& arguments) {
    // A program that already starts with a quote is taken as quoted by the caller and is not
    // quoted again.
    std::string line = !program.empty() && program[0] == '"' ? program : quote_windows_arg(program);
    for (const auto& a : arguments) {
        line.push_back(' ');
        line += quote_windows_arg(a);
    }
    return line;
}

}  // namespace quarn
