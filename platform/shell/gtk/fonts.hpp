#pragma once
// The interface's own font made available to the native dialogs, so no dialog depends on the
// machine having a Korean font.

#include <cstddef>
#include <string_view>

#include "platform/shell/assets.hpp"

namespace vorla::shell {

// Where the interface bundle keeps the face the native side uses.
inline constexpr std::string_view NATIVE_FONT_ASSET = "/fonts/Pretendard-Regular.subset.woff2";

// Adds the bundle's native font to the process's fontconfig set. Call before GTK draws any
// text. Returns how many faces were added (0 when the bundle has none or it cannot be read).
std::size_t register_bundled_fonts(const AssetBundle& bundle);

}  // namespace vorla::shell
