#pragma once
// The pointer shapes the editor asks the shell for (CursorRequest kinds).
namespace qrtn::beatgrid {

inline constexpr unsigned kCursorResizeEW = 4;
inline constexpr unsigned kCursorHand = 6;
inline constexpr unsigned kCursorResizeNS = 7;

}  // namespace qrtn::beatgrid
