// Runs the secret store in a process of its own, for the tests that give it a private session
// bus and keyring: "protect TEXT" prints the blob in hex, "unprotect HEX" prints the text,
// "backend" prints where the key is kept. Exit 1 on failure.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/secret_store.h"

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "backend") {
        std::printf("%s\n", quarn::platform::secret_store_backend().c_str());
        return 0;
    }
    if (argc != 3) return 2;
    const std::string arg = argv[2];
    if (command == "protect") {
        const auto blob = quarn::platform::protect_data(std::vector<uint8_t>(arg.begin(), arg.end()));
        if (!blob) return 1;
        for (uint8_t b : *blob) std::printf("%02x", b);
        std::printf("\n");
        return 0;
    }
    if (command == "unprotect") {
        std::vector<uint8_t> blob;
        for (size_t i = 0; i + 1 < arg.size(); i += 2) blob.push_back(static_cast<uint8_t>(std::stoul(arg.substr(i, 2), nullptr, 16)));
        const auto plain = quarn::platform::unprotect_data(blob);
        if (!plain) return 1;
        std::printf("%.*s\n", static_cast<int>(plain->size()), reinterpret_cast<const char*>(plain->data()));
        return 0;
    }
    return 2;
}
