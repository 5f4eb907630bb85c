// Key-code names (the names web pages use for physical keys) of the keys the
// pet mirrors, and the side mark that replaces a name in privacy mode.
#pragma once

#include <cstdint>

namespace tav {

// Number of distinct key-code names.
inline constexpr int kKeyNameCount = 78;

struct KeyName {
  int index = -1;             // 0 .. kKeyNameCount-1, stable for one name
  const char* text = nullptr;  // static text, e.g. "KeyA"
  explicit operator bool() const { return text != nullptr; }
};

// The key-code name of a Linux evdev key code (an X keycode minus 8), or none
// for a key the pet does not mirror (function keys, arrows, navigation,
// media...). The keypad's digit and decimal keys have a name only while Num
// Lock is on; with it off they act as navigation keys.
KeyName key_code_for_evdev(uint32_t evdev_code, bool numlock_on);

// The name of an index, or nullptr when out of range.
const char* key_name_text(int index);

// The name with this text, or none.
KeyName key_name_named(const char* text);

// Privacy side mark of a key: "R" for a key of the keyboard's left-hand block
// (struck with the pet's screen-right paw), "L" for every other key.
const char* privacy_side_for(KeyName key);

}  // namespace tav
