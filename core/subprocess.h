// One child program started from an argument list, optionally with pipes to its standard
// streams. The owner polls, stops and forgets it; no ended child is ever left unreaped.
#pragma once

#include <string>
#include <vector>

namespace quarn {

class Subprocess {
public:
    Subprocess() = default;
    ~Subprocess();
    Subprocess(Subprocess&& other) noexcept;
    Subprocess& operator=(Subprocess&& other) noexcept;
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    // Each argument reaches the child unchanged; nothing goes through a shell. The program is
    // looked up in PATH when it has no slash. Each fails with one line on standard error.
    bool spawn(const std::string& program, const std::vector<std::string>& arguments);
    // As spawn, and `descriptor` becomes the child's descriptor 3; the parent keeps its own.
    bool spawn_handing_over(const std::string& program, const std::vector<std::string>& arguments, int descriptor);
    // Standard output and standard error piped to the parent.
    bool spawn_with_pipe(const std::string& program, const std::vector<std::string>& arguments);
    // All three standard streams piped.
    bool spawn_with_io_pipes(const std::string& program, const std::vector<std::string>& arguments);

    // Bytes written, or -1 without a stdin pipe or when the write fails (also a child gone).
    int write_stdin(const void* data, int length);
    // The child sees the end of its input.
    void close_stdin();
    // Block until data arrives. Bytes read, 0 at end or on error, -1 without that pipe.
    int read_stdout(void* buffer, int length);
    int read_stderr(void* buffer, int length);
    void close_pipe();

    bool is_running();
    // Kills the child; neither waits nor forgets it.
    void terminate();
    int get_pid() const { return pid_; }
    // Kills and reaps the child and closes everything, so that the object can spawn again.
    void reset();

private:
    enum class Mode { Plain, OutErr, All };
    bool start(const std::string& program, const std::vector<std::string>& arguments, Mode mode,
               int descriptor3 = -1);
    void release();

    int pid_ = 0;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    bool spawned_ = false;
    bool reaped_ = false;
};

// The Windows rules by which a program splits its command line back into arguments.
std::string quote_windows_arg(const std::string& arg);
std::string build_windows_cmdline(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace quarn
