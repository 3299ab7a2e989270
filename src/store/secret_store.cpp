#include "store/secret_store.h"

namespace tamsolix::store {

std::string keychain_unreachable_text(std::string_view description) {
  return "Tamsolix could not reach your computer's keychain, so it will not save passwords. " +
         std::string(kInstallKeyringHint) + " (" + std::string(description) + ")";
}

}  // namespace tamsolix::store
