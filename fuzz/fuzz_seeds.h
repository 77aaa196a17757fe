// Seeds from the tests' fixtures. When JEV_FUZZ_SEEDS names a folder, a target's
// LLVMFuzzerInitialize writes its seed inputs there before libFuzzer reads that folder as its
// corpus; without it nothing is written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fuzzseed {

inline const char* folder() { return std::getenv("JEV_FUZZ_SEEDS"); }

inline void write(const std::string& name, const std::string& bytes) {
    if (!folder()) return;
    std::ofstream(std::string(folder()) + "/seed-" + name, std::ios::binary) << bytes;
}

inline void write(const std::string& name, const std::vector<uint8_t>& bytes) {
    write(name, std::string(bytes.begin(), bytes.end()));
}

inline std::string fixture_path(const std::string& name) { return std::string(JEV_FIXTURES_DIR) + "/" + name; }

inline std::string fixture(const std::string& name) {
    std::ifstream in(fixture_path(name), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::vector<uint8_t> from_hex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The "<name> <hex>" lines a reference script prints, in order.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> script_samples(const std::string& script) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    const std::string cmd = "/usr/bin/python3 '" + fixture_path(script) + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
    std::istringstream lines(text);
    std::string name, hex;
    while (lines >> name >> hex) out.emplace_back(name, from_hex(hex));
    return out;
}

// The server frames (envelope and payload) of the session scripts, as one byte stream each.
inline std::vector<std::vector<uint8_t>> session_streams() {
    std::vector<std::vector<uint8_t>> out;
    for (const char* script : {"state_scenario.py", "state_session.py"}) {
        std::vector<uint8_t> stream;
        for (const auto& [name, bytes] : script_samples(script))
            if (!name.empty() && name[0] == 'f') stream.insert(stream.end(), bytes.begin(), bytes.end());
        if (!stream.empty()) out.push_back(std::move(stream));
    }
    return out;
}

}  // namespace fuzzseed
