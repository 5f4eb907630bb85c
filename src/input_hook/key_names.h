// Key-code names (the names web pages use for physical keys) of the keys the
// pet mirrors, and the side mark that replaces a name in privacy mode.
#pragma once

#include <array>
#include <cstdint>

#include "platform/input.h"

namespace tav {

// Number of distinct key-code names.
inline constexpr int kKeyNameCount = 78;

struct KeyName {
  int index = -1;             // 0 .. kKeyNameCount-1, stable for one name
  const char* text = nullptr;  // static text, e.g. "KeyA"
  // Index of the name of the key's place on a US keyboard (its physical
  // name), which decides the privacy side; -1: the same as `index`.
  int physical = -1;
  explicit operator bool() const { return text != nullptr; }
};

// Names of the typing keys (letters, digits, punctuation) by what the user's
// keyboard layout types with them: on a French AZERTY keyboard the key left
// of Z types "a" and is "KeyA", on a German one the key right of T is
// "KeyZ". Per evdev code, the index of the name, or -1 for the key's
// physical name. The default names every key physically.
struct LayoutKeyNames {
  LayoutKeyNames() { index.fill(-1); }
  std::array<int8_t, platform::KeyboardLayout::kCodes> index;
  bool operator==(const LayoutKeyNames&) const = default;
};

// The names of a layout:
// - a key that types a Latin letter without Shift is named by that letter;
// - a key that types a digit, with or without Shift, by that digit (the top
//   row of an AZERTY keyboard types its digits with Shift);
// - a key that types one of the US keyboard's punctuation characters
//   without Shift by that character's key ("," is "Comma" wherever it is);
// - every other typing key keeps its physical name, unless a key named above
//   took it; such a key takes one of the names left over.
// Each name goes to one key at most (the first, in physical order, that
// claims it). A layout that types fewer than half the Latin letters (Russian,
// Greek...) names every key physically, as the letters' names have no
// meaning there. Keys outside the typing block (modifiers, keypad, Enter...)
// always keep their physical names.
LayoutKeyNames layout_key_names(const platform::KeyboardLayout& layout);

// The key-code name of a Linux evdev key code (an X keycode minus 8), or none
// for a key the pet does not mirror (function keys, arrows, navigation,
// media...). The keypad's digit and decimal keys have a name only while Num
// Lock is on; with it off they act as navigation keys. Without `layout`, or
// for a key the layout names physically, the name of the key's place on a
// US keyboard.
KeyName key_code_for_evdev(uint32_t evdev_code, bool numlock_on, const LayoutKeyNames* layout = nullptr);

// The name of an index, or nullptr when out of range.
const char* key_name_text(int index);

// The name with this text, or none.
KeyName key_name_named(const char* text);

// Privacy side mark of a key: "R" for a key of the keyboard's left-hand block
// (struck with the pet's screen-right paw), "L" for every other key. The
// block is the physical one: a layout moves names, not keys.
const char* privacy_side_for(KeyName key);

}  // namespace tav
