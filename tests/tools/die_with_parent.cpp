// die_with_parent PARENT PROGRAM [ARGUMENT...]: becomes PROGRAM (looked up in PATH without a
// slash), which the kernel kills when the thread that started this one ends. PARENT is the
// starting process's id.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/die_with_parent.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: die_with_parent PARENT PROGRAM [ARGUMENT...]\n");
        return 127;
    }
    jevtest::die_with_parent(static_cast<pid_t>(std::atol(argv[1])));
    ::execvp(argv[2], argv + 2);
    std::fprintf(stderr, "die_with_parent: cannot start %s: %s\n", argv[2], std::strerror(errno));
    return 127;
}
