// Placeholder entry until the application shell lands: prints the version and exits.
#include <cstdio>

int main() {
    std::printf("jev_client %s\n", JEV_VERSION);
    return 0;
}
