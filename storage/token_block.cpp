/*
 * Decodes a provisioned block to UTF-8, parses it as INI and walks kTokenKeys, whose member
 * pointers say which field of TTokenValues each key's decoded value goes to.
 */
#include "storage/token_block.h"

#include <optional>

#include "storage/token_form.h"
#include "util/ini_document.h"
#include "util/text_encoding.h"

namespace zura::storage {

TTokenValues ReadTokenBlock(std::string_view blockBytes, std::string_view section) {
  const IniDocument block = IniDocument::Parse(DecodeText(blockBytes).utf8);
  TTokenValues values;
  for (const TokenKey& key : kTokenKeys) {
    const std::string* text = block.Find(section, key.name);
    if (text == nullptr) continue;
    values.*key.value = FromPersistedTokenForm(*text).value_or(std::string());
  }
  return values;
}

}  // namespace zura::storage
