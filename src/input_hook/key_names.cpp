#include "input_hook/key_names.h"

#include <array>
#include <cstring>
#include <string_view>

namespace tav {
namespace {

// Every name the pet mirrors, once. The index of a name is its position here.
constexpr std::array<const char*, kKeyNameCount> kNames = {
    "Backspace", "Tab", "Enter", "NumpadEnter", "ShiftLeft", "ShiftRight", "ControlLeft",
    "ControlRight", "AltLeft", "AltRight", "CapsLock", "Escape", "Space",
    "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8",
    "Digit9",
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK",
    "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV",
    "KeyW", "KeyX", "KeyY", "KeyZ",
    "MetaLeft", "MetaRight",
    "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7",
    "Numpad8", "Numpad9", "NumpadMultiply", "NumpadAdd", "NumpadSubtract", "NumpadDecimal",
    "NumpadDivide", "NumLock",
    "Semicolon", "Equal", "Comma", "Minus", "Period", "Slash", "Backquote", "BracketLeft",
    "Backslash", "BracketRight", "Quote",
};

// Keys of the keyboard's left-hand block.
constexpr std::array<std::string_view, 28> kLeftHand = {
    "Escape", "Backquote", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Tab", "KeyQ",
    "KeyW", "KeyE", "KeyR", "KeyT", "CapsLock", "KeyA", "KeyS", "KeyD", "KeyF", "KeyG",
    "ShiftLeft", "KeyZ", "KeyX", "KeyC", "KeyV", "KeyB", "ControlLeft", "AltLeft", "MetaLeft",
};

constexpr int index_of(std::string_view name) {
  for (int i = 0; i < kKeyNameCount; ++i)
    if (name == kNames[i]) return i;
  return -1;
}

struct EvdevRow {
  uint16_t evdev;
  const char* name;
  bool needs_numlock;  // keypad digits and decimal point
};

// Linux evdev codes (linux/input-event-codes.h) to names.
constexpr EvdevRow kEvdevRows[] = {
    {1, "Escape", false},       {2, "Digit1", false},        {3, "Digit2", false},
    {4, "Digit3", false},       {5, "Digit4", false},        {6, "Digit5", false},
    {7, "Digit6", false},       {8, "Digit7", false},        {9, "Digit8", false},
    {10, "Digit9", false},      {11, "Digit0", false},       {12, "Minus", false},
    {13, "Equal", false},       {14, "Backspace", false},    {15, "Tab", false},
    {16, "KeyQ", false},        {17, "KeyW", false},         {18, "KeyE", false},
    {19, "KeyR", false},        {20, "KeyT", false},         {21, "KeyY", false},
    {22, "KeyU", false},        {23, "KeyI", false},         {24, "KeyO", false},
    {25, "KeyP", false},        {26, "BracketLeft", false},  {27, "BracketRight", false},
    {28, "Enter", false},       {29, "ControlLeft", false},  {30, "KeyA", false},
    {31, "KeyS", false},        {32, "KeyD", false},         {33, "KeyF", false},
    {34, "KeyG", false},        {35, "KeyH", false},         {36, "KeyJ", false},
    {37, "KeyK", false},        {38, "KeyL", false},         {39, "Semicolon", false},
    {40, "Quote", false},       {41, "Backquote", false},    {42, "ShiftLeft", false},
    {43, "Backslash", false},   {44, "KeyZ", false},         {45, "KeyX", false},
    {46, "KeyC", false},        {47, "KeyV", false},         {48, "KeyB", false},
    {49, "KeyN", false},        {50, "KeyM", false},         {51, "Comma", false},
    {52, "Period", false},      {53, "Slash", false},        {54, "ShiftRight", false},
    {55, "NumpadMultiply", false}, {56, "AltLeft", false},   {57, "Space", false},
    {58, "CapsLock", false},    {69, "NumLock", false},      {71, "Numpad7", true},
    {72, "Numpad8", true},      {73, "Numpad9", true},       {74, "NumpadSubtract", false},
    {75, "Numpad4", true},      {76, "Numpad5", true},       {77, "Numpad6", true},
    {78, "NumpadAdd", false},   {79, "Numpad1", true},       {80, "Numpad2", true},
    {81, "Numpad3", true},      {82, "Numpad0", true},       {83, "NumpadDecimal", true},
    {96, "NumpadEnter", false}, {97, "ControlRight", false}, {98, "NumpadDivide", false},
    {100, "AltRight", false},   {125, "MetaLeft", false},    {126, "MetaRight", false},
};

constexpr int kEvdevTableSize = 128;

struct EvdevEntry {
  int8_t index = -1;
  bool needs_numlock = false;
};

constexpr std::array<EvdevEntry, kEvdevTableSize> build_evdev_table() {
  std::array<EvdevEntry, kEvdevTableSize> t{};
  for (const auto& row : kEvdevRows) {
    int i = index_of(row.name);
    if (i < 0) throw "unknown key name in the evdev table";  // rejected at compile time
    t[row.evdev] = EvdevEntry{static_cast<int8_t>(i), row.needs_numlock};
  }
  return t;
}

constexpr auto kEvdevTable = build_evdev_table();

constexpr std::array<bool, kKeyNameCount> build_left_hand() {
  std::array<bool, kKeyNameCount> t{};
  for (auto name : kLeftHand) {
    int i = index_of(name);
    if (i < 0) throw "unknown key name in the left-hand list";
    t[i] = true;
  }
  return t;
}

constexpr auto kIsLeftHand = build_left_hand();

// The US keyboard's unshifted punctuation and the names of their keys.
struct PunctuationRow {
  char32_t ch;
  const char* name;
};
constexpr PunctuationRow kPunctuation[] = {
    {U'`', "Backquote"}, {U'-', "Minus"},        {U'=', "Equal"},     {U'[', "BracketLeft"},
    {U']', "BracketRight"}, {U'\\', "Backslash"}, {U';', "Semicolon"}, {U'\'', "Quote"},
    {U',', "Comma"},     {U'.', "Period"},       {U'/', "Slash"},
};

constexpr bool is_typing_name(std::string_view name) {
  if (name.size() == 4 && name.substr(0, 3) == "Key") return true;
  if (name.size() == 6 && name.substr(0, 5) == "Digit") return true;
  for (const auto& p : kPunctuation)
    if (name == p.name) return true;
  return false;
}

// The typing keys (letters, digits, punctuation) in physical order: the keys
// whose names follow the layout.
constexpr int kTypingKeyCount = 26 + 10 + 11;
constexpr std::array<uint16_t, kTypingKeyCount> build_typing_keys() {
  std::array<uint16_t, kTypingKeyCount> keys{};
  int n = 0;
  for (const auto& row : kEvdevRows)
    if (is_typing_name(row.name)) {
      if (n == kTypingKeyCount) throw "too many typing keys";
      keys[n++] = row.evdev;
    }
  if (n != kTypingKeyCount) throw "typing keys missing";
  return keys;
}
constexpr auto kTypingKeys = build_typing_keys();

// A layout counts as Latin when it types at least this many letters.
constexpr int kLatinLetterQuorum = 13;

int letter_name(char32_t c) {
  if (c >= U'a' && c <= U'z') return index_of("KeyA") + static_cast<int>(c - U'a');
  if (c >= U'A' && c <= U'Z') return index_of("KeyA") + static_cast<int>(c - U'A');
  return -1;
}

int digit_name(char32_t c) {
  if (c >= U'0' && c <= U'9') return index_of("Digit0") + static_cast<int>(c - U'0');
  return -1;
}

int punctuation_name(char32_t c) {
  for (const auto& p : kPunctuation)
    if (p.ch == c) return index_of(p.name);
  return -1;
}

}  // namespace

LayoutKeyNames layout_key_names(const platform::KeyboardLayout& layout) {
  LayoutKeyNames out;
  auto chars = [&](uint16_t code) { return layout.chars[code]; };

  int letters = 0;
  for (uint16_t code : kTypingKeys) letters += letter_name(chars(code)[0]) >= 0;
  if (letters < kLatinLetterQuorum) return out;

  std::array<bool, kKeyNameCount> taken{};
  std::array<int, platform::KeyboardLayout::kCodes> chosen;
  chosen.fill(-1);
  auto claim = [&](uint16_t code, int name) {
    if (chosen[code] >= 0 || name < 0 || taken[name]) return;
    chosen[code] = name;
    taken[name] = true;
  };
  // Rounds in order of strength: a letter beats a digit beats punctuation
  // beats a key's own physical name.
  for (uint16_t code : kTypingKeys) claim(code, letter_name(chars(code)[0]));
  for (uint16_t code : kTypingKeys) {
    int d = digit_name(chars(code)[0]);
    claim(code, d >= 0 ? d : digit_name(chars(code)[1]));
  }
  for (uint16_t code : kTypingKeys) claim(code, punctuation_name(chars(code)[0]));
  for (uint16_t code : kTypingKeys) claim(code, kEvdevTable[code].index);
  // Keys whose own name went to another key take the names left over, so no
  // two keys share a name (a held key is told apart by its name).
  int next_free = 0;
  for (uint16_t code : kTypingKeys) {
    if (chosen[code] >= 0) continue;
    while (next_free < kTypingKeyCount && taken[kEvdevTable[kTypingKeys[next_free]].index]) ++next_free;
    if (next_free == kTypingKeyCount) break;  // cannot happen: as many names as keys
    claim(code, kEvdevTable[kTypingKeys[next_free]].index);
  }
  for (uint16_t code : kTypingKeys)
    if (chosen[code] != kEvdevTable[code].index) out.index[code] = static_cast<int8_t>(chosen[code]);
  return out;
}

KeyName key_code_for_evdev(uint32_t evdev_code, bool numlock_on, const LayoutKeyNames* layout) {
  if (evdev_code >= kEvdevTable.size()) return {};
  const EvdevEntry& e = kEvdevTable[evdev_code];
  if (e.index < 0 || (e.needs_numlock && !numlock_on)) return {};
  int index = e.index;
  if (layout && evdev_code < layout->index.size() && layout->index[evdev_code] >= 0)
    index = layout->index[evdev_code];
  return KeyName{index, kNames[index], e.index};
}

const char* key_name_text(int index) {
  if (index < 0 || index >= kKeyNameCount) return nullptr;
  return kNames[index];
}

KeyName key_name_named(const char* text) {
  int i = text ? index_of(text) : -1;
  if (i < 0) return {};
  return KeyName{i, kNames[i]};
}

const char* privacy_side_for(KeyName key) {
  int i = key.physical >= 0 ? key.physical : key.index;
  if (i >= 0 && i < kKeyNameCount && kIsLeftHand[i]) return "R";
  return "L";
}

}  // namespace tav
