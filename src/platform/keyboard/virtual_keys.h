#pragma once
// Windows virtual-key codes, the numbering every keyboard consumer of this program speaks.
#include <cstdint>

namespace kelvane::platform::vk {

inline constexpr std::uint8_t kBack = 0x08;
inline constexpr std::uint8_t kTab = 0x09;
inline constexpr std::uint8_t kReturn = 0x0D;
// Windows has no code of its own for keypad Enter (only an extended-key flag on VK_RETURN); this one is
// unassigned there, so that a "NumpadEnter" shortcut can be told apart from "Enter".
inline constexpr std::uint8_t kNumpadEnter = 0x0E;
inline constexpr std::uint8_t kPause = 0x13;
inline constexpr std::uint8_t kCapital = 0x14;
inline constexpr std::uint8_t kEscape = 0x1B;
inline constexpr std::uint8_t kSpace = 0x20;
inline constexpr std::uint8_t kPrior = 0x21;
inline constexpr std::uint8_t kNext = 0x22;
inline constexpr std::uint8_t kEnd = 0x23;
inline constexpr std::uint8_t kHome = 0x24;
inline constexpr std::uint8_t kLeft = 0x25;
inline constexpr std::uint8_t kUp = 0x26;
inline constexpr std::uint8_t kRight = 0x27;
inline constexpr std::uint8_t kDown = 0x28;
inline constexpr std::uint8_t kSnapshot = 0x2C;
inline constexpr std::uint8_t kInsert = 0x2D;
inline constexpr std::uint8_t kDelete = 0x2E;
inline constexpr std::uint8_t k0 = 0x30;  // '0'..'9' are 0x30..0x39
inline constexpr std::uint8_t kA = 0x41;  // 'A'..'Z' are 0x41..0x5A
inline constexpr std::uint8_t kLWin = 0x5B;
inline constexpr std::uint8_t kRWin = 0x5C;
inline constexpr std::uint8_t kApps = 0x5D;
inline constexpr std::uint8_t kNumpad0 = 0x60;  // ..0x69
inline constexpr std::uint8_t kMultiply = 0x6A;
inline constexpr std::uint8_t kAdd = 0x6B;
inline constexpr std::uint8_t kSeparator = 0x6C;
inline constexpr std::uint8_t kSubtract = 0x6D;
inline constexpr std::uint8_t kDecimal = 0x6E;
inline constexpr std::uint8_t kDivide = 0x6F;
inline constexpr std::uint8_t kF1 = 0x70;  // ..F24 at 0x87
inline constexpr std::uint8_t kNumLock = 0x90;
inline constexpr std::uint8_t kScroll = 0x91;
inline constexpr std::uint8_t kNumpadEqual = 0x92;
inline constexpr std::uint8_t kLShift = 0xA0;
inline constexpr std::uint8_t kRShift = 0xA1;
inline constexpr std::uint8_t kLControl = 0xA2;
inline constexpr std::uint8_t kRControl = 0xA3;
inline constexpr std::uint8_t kLMenu = 0xA4;  // Alt
inline constexpr std::uint8_t kRMenu = 0xA5;
inline constexpr std::uint8_t kOem1 = 0xBA;       // ;
inline constexpr std::uint8_t kOemPlus = 0xBB;    // =
inline constexpr std::uint8_t kOemComma = 0xBC;   // ,
inline constexpr std::uint8_t kOemMinus = 0xBD;   // -
inline constexpr std::uint8_t kOemPeriod = 0xBE;  // .
inline constexpr std::uint8_t kOem2 = 0xBF;       // /
inline constexpr std::uint8_t kOem3 = 0xC0;       // `
inline constexpr std::uint8_t kOem4 = 0xDB;       // [
inline constexpr std::uint8_t kOem5 = 0xDC;       // backslash
inline constexpr std::uint8_t kOem6 = 0xDD;       // ]
inline constexpr std::uint8_t kOem7 = 0xDE;       // '

constexpr std::uint8_t letter(char upper) { return static_cast<std::uint8_t>(kA + (upper - 'A')); }
constexpr std::uint8_t digit(int d) { return static_cast<std::uint8_t>(k0 + d); }
constexpr std::uint8_t function_key(int n) { return static_cast<std::uint8_t>(kF1 + (n - 1)); }

}  // namespace kelvane::platform::vk
