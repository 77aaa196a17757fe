#include "client/ui/name_skeleton.h"

namespace quarn::client::ui {

// ASCII folding only so far: letter case and the digits most often used as letters.
std::string name_skeleton(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c == '0') c = 'o';
        else if (c == '1') c = 'l';
        else if (c == 'i') c = 'l';
        out += static_cast<char>(c);
    }
    return out;
}

}  // namespace quarn::client::ui
