#include "client/e2e/signing_key_book.h"

namespace quarn::client {

bool SigningKeyBook::has_any(uint32_t user_id) const {
    auto it = keys_.find(user_id);
    return it != keys_.end() && !it->second.empty();
}

}  // namespace quarn::client
