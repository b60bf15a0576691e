#pragma once
// Our persisted token form: how token values are written in the provisioned token block. A
// reversible scrambled text of letters and digits (and "/"), so that a token never appears in
// clear text in the executable or a deployment's files.
//
// This is obfuscation, not protection: anyone holding this source can turn the text back. The
// token file that SaveTokens writes is protected per user by the system instead.

#include <optional>
#include <string>
#include <string_view>

namespace zura::storage {

std::string ToPersistedTokenForm(std::string_view token);
// Nothing when the text is not in the persisted form.
std::optional<std::string> FromPersistedTokenForm(std::string_view text);

}  // namespace zura::storage
