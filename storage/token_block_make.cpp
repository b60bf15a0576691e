// Making a block is kept apart from reading one, so that zura-tool, which only makes blocks, links
// neither the INI reader nor the code-page conversion.

#include "storage/token_block.h"
#include "storage/token_form.h"

namespace zura::storage {

std::string MakeTokenBlock(const TTokenValues& values) {
  std::string block = "[TOKENS]\r\n";
  for (const TokenKey& key : kTokenKeys) {
    block += std::string(key.name) + "=" + ToPersistedTokenForm(values.*key.value) + "\r\n";
  }
  return block;
}

}  // namespace zura::storage
