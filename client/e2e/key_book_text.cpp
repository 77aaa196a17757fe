#include "client/e2e/key_book_text.h"

#include <fstream>
#include <sstream>

namespace quarn::client::book_text {

bool read_whole_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return false;
    out = std::move(buf).str();
    return true;
}

}  // namespace quarn::client::book_text
