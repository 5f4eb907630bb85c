// Global input capture: event JSON, the bounded channel, key names, the
// keyboard path (auto-repeat, foreground flush, privacy chord and sides), the
// mouse path (virtual cursor, throttle, monitors, pet-relative position), the
// gaze fallback, and the threads started by start_input_hook.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/wiring.h"
#include "input_hook/input_hook.h"
#include "platform/fake/fake_app.h"
#include "platform/fake/fake_input.h"
#include "window_ctl/window_ctl_state.h"

namespace tav {
namespace {

using namespace std::chrono_literals;
using platform::CursorPoint;
using platform::RawButton;
using platform::RawInputRecord;
using platform::RawRecordType;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// evdev codes used below
constexpr uint32_t kEsc = 1, kD1 = 2, kD5 = 6, kD6 = 7, kD0 = 11, kTab = 15, kQ = 16, kP = 25,
                   kEnter = 28, kLCtrl = 29, kA = 30, kS = 31, kD = 32, kH = 35, kLShift = 42,
                   kRShift = 54, kLAlt = 56, kSpace = 57, kF1 = 59, kKp7 = 71, kKpDot = 83,
                   kKpEnter = 96, kRCtrl = 97, kRAlt = 100, kUp = 103, kLMeta = 125, k102nd = 86;

RawInputRecord key(uint32_t evdev, bool release = false, uint64_t fg = 1, bool numlock = true) {
  RawInputRecord r;
  r.type = RawRecordType::key;
  r.evdev_code = evdev;
  r.release = release;
  r.foreground = fg;
  r.numlock = numlock;
  return r;
}
RawInputRecord up(uint32_t evdev, uint64_t fg = 1) { return key(evdev, true, fg); }

RawInputRecord rel_motion(double dx, double dy) {
  RawInputRecord r;
  r.type = RawRecordType::motion;
  r.dx = dx;
  r.dy = dy;
  r.moved = dx != 0 || dy != 0;
  return r;
}
RawInputRecord abs_motion() {
  RawInputRecord r;
  r.type = RawRecordType::motion;
  r.absolute = true;
  r.dx = 30000;
  r.dy = 30000;
  r.moved = true;
  return r;
}

std::string dump(const GlobalInputEvent& ev) { return serialize_global_input_event(ev).dump(); }

// One InputHookGlobal with its own channel, drained without waiting.
struct Hook {
  std::shared_ptr<InputHookState> state = std::make_shared<InputHookState>();
  std::shared_ptr<WindowCtlState> win = std::make_shared<WindowCtlState>();
  InputReceiver rx;
  std::unique_ptr<InputHookGlobal> g;

  explicit Hook(std::size_t capacity = kInputChannelCapacity) {
    auto [tx, r] = channel_bounded(capacity);
    rx = std::move(r);
    g = std::make_unique<InputHookGlobal>(std::move(tx), state, pet_origin_source(win));
  }
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    while (auto ev = rx.try_recv()) out.push_back(dump(*ev));
    return out;
  }
  std::vector<std::string> keys(std::initializer_list<RawInputRecord> records) {
    for (const auto& r : records) handle_key_record(*g, r);
    return drain();
  }
  void privacy(bool on) { state->privacy_mode = on; }
};

std::string down_json(const char* code) { return std::string(R"({"kind":"key_down","code":")") + code + "\"}"; }
std::string up_json(const char* code) { return std::string(R"({"kind":"key_up","code":")") + code + "\"}"; }
const std::string kToggle = R"({"kind":"privacy_toggle"})";

// ------------------------------------------------------------------ JSON

TEST(GlobalInputJson, KeysInOrderAndAbsentKeysLeftOut) {
  GlobalInputEvent all;
  all.kind = "mouse_move";
  all.code = "KeyA";
  all.side = "L";
  all.button = "left";
  all.x = 1.5;
  all.y = 2;
  all.rel_x = -3.25;
  all.rel_y = 0.1;
  all.screen_w = 1920;
  all.screen_h = 1080;
  GlobalInputEvent toggle;
  toggle.kind = "privacy_toggle";
  GlobalInputEvent move_no_rel;
  move_no_rel.kind = "mouse_move";
  move_no_rel.x = 10;
  move_no_rel.y = 20;
  move_no_rel.screen_w = 800;
  move_no_rel.screen_h = 600;
  GlobalInputEvent button;
  button.kind = "mouse_down";
  button.button = "right";

  struct Case {
    GlobalInputEvent ev;
    std::string json;
  } cases[] = {
      {all,
       R"({"kind":"mouse_move","code":"KeyA","side":"L","button":"left","x":1.5,"y":2.0,"relX":-3.25,"relY":0.1,"screenW":1920.0,"screenH":1080.0})"},
      {toggle, R"({"kind":"privacy_toggle"})"},
      {move_no_rel, R"({"kind":"mouse_move","x":10.0,"y":20.0,"screenW":800.0,"screenH":600.0})"},
      {button, R"({"kind":"mouse_down","button":"right"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.ev), c.json);
}

TEST(GlobalInputJson, NumbersReadBackExactly) {
  GlobalInputEvent ev;
  ev.kind = "mouse_move";
  ev.x = 1.0 / 3.0;
  ev.y = 123456.789012345;
  auto parsed = nlohmann::json::parse(dump(ev));
  EXPECT_EQ(parsed["x"].get<double>(), 1.0 / 3.0);
  EXPECT_EQ(parsed["y"].get<double>(), 123456.789012345);
}

// ------------------------------------------------------------------ channel

GlobalInputEvent numbered(int n) {
  GlobalInputEvent ev;
  ev.kind = "mouse_move";
  ev.x = n;
  return ev;
}

TEST(InputChannel, The257thUnreadEventIsDroppedWithoutWaiting) {
  auto [tx, rx] = channel_bounded(kInputChannelCapacity);
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(tx.try_send(numbered(i))) << i;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(tx.try_send(numbered(256)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);  // a blocking send would hang here
  // Events leave in the order they entered; the dropped one never appears.
  for (int i = 0; i < 256; ++i) {
    auto ev = rx.try_recv();
    ASSERT_TRUE(ev);
    EXPECT_EQ(*ev->x, i);
  }
  EXPECT_FALSE(rx.try_recv());
  EXPECT_TRUE(tx.try_send(numbered(7)));  // room again
}

TEST(InputChannel, ReceiverEndsWhenNoSenderIsLeftAndSendsFailWithoutReceiver) {
  auto [tx, rx] = channel_bounded(kInputChannelCapacity);
  {
    InputSender second = tx;
    ASSERT_TRUE(second.try_send(numbered(1)));
  }
  std::optional<GlobalInputEvent> last;
  std::thread consumer([&, r = std::move(rx)]() mutable {
    while (auto ev = r.recv()) last = ev;  // ends only once every sender is gone
  });
  ASSERT_TRUE(tx.try_send(numbered(2)));
  tx = InputSender();  // drop the last sender
  consumer.join();
  ASSERT_TRUE(last);
  EXPECT_EQ(*last->x, 2);

  auto [tx2, rx2] = channel_bounded(kInputChannelCapacity);
  { InputReceiver gone = std::move(rx2); }
  EXPECT_FALSE(tx2.try_send(numbered(1)));
}

TEST(InputChannel, WaitingReceiverWakesForAnEventFromAnotherThread) {
  auto [tx, rx] = channel_bounded(kInputChannelCapacity);
  std::thread producer([s = tx] {
    std::this_thread::sleep_for(20ms);
    s.try_send(numbered(42));
  });
  auto ev = rx.recv();
  producer.join();
  ASSERT_TRUE(ev);
  EXPECT_EQ(*ev->x, 42);
}

// ------------------------------------------------------------------ key names

TEST(KeyNames, EveryNameHasExactlyOneEvdevKey) {
  std::map<std::string, int> seen;
  for (uint32_t code = 0; code < 1024; ++code)
    if (KeyName k = key_code_for_evdev(code, true)) ++seen[k.text];
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kKeyNameCount));
  for (int i = 0; i < kKeyNameCount; ++i) {
    const char* name = key_name_text(i);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(seen[name], 1) << name;
    EXPECT_EQ(key_name_named(name).index, i);
  }
}

TEST(KeyNames, EvdevRows) {
  struct Case {
    uint32_t evdev;
    bool numlock;
    const char* name;  // nullptr: no name
  } cases[] = {
      {kA, true, "KeyA"},           {kQ, true, "KeyQ"},          {kD0, true, "Digit0"},
      {kD1, true, "Digit1"},        {kEnter, true, "Enter"},     {kKpEnter, true, "NumpadEnter"},
      {kLShift, true, "ShiftLeft"}, {kRShift, true, "ShiftRight"}, {kLCtrl, true, "ControlLeft"},
      {kRCtrl, true, "ControlRight"}, {kLAlt, true, "AltLeft"},  {kRAlt, true, "AltRight"},
      {kLMeta, true, "MetaLeft"},   {126, true, "MetaRight"},    {kSpace, true, "Space"},
      {41, true, "Backquote"},      {40, true, "Quote"},         {52, true, "Period"},
      {55, true, "NumpadMultiply"}, {98, true, "NumpadDivide"},  {74, true, "NumpadSubtract"},
      {78, true, "NumpadAdd"},      {69, true, "NumLock"},       {kKp7, true, "Numpad7"},
      {kKpDot, true, "NumpadDecimal"}, {82, true, "Numpad0"},
      // Num Lock off: keypad digits and decimal point are navigation keys;
      // the operators and Enter keep their names.
      {kKp7, false, nullptr},       {kKpDot, false, nullptr},   {82, false, nullptr},
      {55, false, "NumpadMultiply"}, {kKpEnter, false, "NumpadEnter"},
      // Keys the pet does not mirror.
      {kF1, true, nullptr},         {88, true, nullptr},         {kUp, true, nullptr},
      {110, true, nullptr},         {111, true, nullptr},        {99, true, nullptr},
      {70, true, nullptr},          {119, true, nullptr},        {127, true, nullptr},
      {k102nd, true, nullptr},      {0, true, nullptr},          {5000, true, nullptr},
  };
  for (const auto& c : cases) {
    KeyName k = key_code_for_evdev(c.evdev, c.numlock);
    if (c.name) {
      EXPECT_STREQ(k.text, c.name) << c.evdev;
    } else {
      EXPECT_FALSE(k) << c.evdev << " " << (k.text ? k.text : "");
    }
  }
}

TEST(KeyNames, PrivacySideCoversBothBlocks) {
  const std::set<std::string> left_hand = {
      "Escape", "Backquote", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Tab", "KeyQ",
      "KeyW", "KeyE", "KeyR", "KeyT", "CapsLock", "KeyA", "KeyS", "KeyD", "KeyF", "KeyG",
      "ShiftLeft", "KeyZ", "KeyX", "KeyC", "KeyV", "KeyB", "ControlLeft", "AltLeft", "MetaLeft"};
  int r = 0;
  for (int i = 0; i < kKeyNameCount; ++i) {
    const char* name = key_name_text(i);
    const char* side = privacy_side_for(key_name_named(name));
    EXPECT_STREQ(side, left_hand.count(name) ? "R" : "L") << name;
    r += std::string(side) == "R";
  }
  EXPECT_EQ(r, 28);
  EXPECT_STREQ(privacy_side_for(KeyName{}), "L");
}

// ------------------------------------------------------------------ layouts

// The typing keys' evdev codes in physical order, and what a layout types
// with them: `plain` and `shifted` hold one character per key in that order,
// "·" for a key that types no character (a dead key).
constexpr uint32_t kTypingOrder[] = {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 16, 17, 18, 19,
                                     20, 21, 22, 23, 24, 25, 26, 27, 30, 31, 32, 33, 34, 35, 36, 37,
                                     38, 39, 40, 41, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53};

std::shared_ptr<platform::KeyboardLayout> typing(std::u32string_view plain, std::u32string_view shifted) {
  constexpr std::size_t n = std::size(kTypingOrder);
  EXPECT_EQ(plain.size(), n);
  EXPECT_EQ(shifted.size(), n);
  auto layout = std::make_shared<platform::KeyboardLayout>();
  for (std::size_t i = 0; i < n && i < plain.size() && i < shifted.size(); ++i) {
    layout->chars[kTypingOrder[i]][0] = plain[i] == U'·' ? 0 : plain[i];
    layout->chars[kTypingOrder[i]][1] = shifted[i] == U'·' ? 0 : shifted[i];
  }
  // Keys outside the block type what they type everywhere.
  layout->chars[57] = {U' ', U' '};
  return layout;
}

// Order:                   1..0 - =     q..p [ ]      a..l ; ' `      \ z..m , . /
const auto kUs = typing(U"1234567890-=qwertyuiop[]asdfghjkl;'`\\zxcvbnm,./",
                        U"!@#$%^&*()_+QWERTYUIOP{}ASDFGHJKL:\"~|ZXCVBNM<>?");
const auto kFrench = typing(U"&é\"'(-è_çà)=azertyuiop·$qsdfghjklmù²*wxcvbn,;:!",
                            U"1234567890°+AZERTYUIOP·£QSDFGHJKLM%·µWXCVBN?./§");
const auto kGerman = typing(U"1234567890ß·qwertzuiopü+asdfghjklöä·#yxcvbnm,.-",
                            U"!\"§$%&/()=?·QWERTZUIOPÜ*ASDFGHJKLÖÄ°'YXCVBNM;:_");
const auto kRussian = typing(U"1234567890-=йцукенгшщзхъфывапролджэё\\ячсмитьбю.",
                             U"!\"№;%:?*()_+ЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЁ/ЯЧСМИТЬБЮ,");
const auto kDvorak = typing(U"1234567890[]',.pyfgcrl/=aoeuidhtns-`\\;qjkxbmwvz",
                            U"!@#$%^&*(){}\"<>PYFGCRL?+AOEUIDHTNS_~|:QJKXBMWVZ");

const char* layout_name(const platform::KeyboardLayout& layout, uint32_t evdev) {
  LayoutKeyNames names = layout_key_names(layout);
  return key_code_for_evdev(evdev, true, &names).text;
}

TEST(LayoutKeyNames, LettersDigitsAndPunctuationFollowTheLayout) {
  struct Case {
    const char* layout;
    const platform::KeyboardLayout* chars;
    uint32_t evdev;
    const char* name;
  } cases[] = {
      // US: every key keeps its physical name.
      {"us", kUs.get(), 16, "KeyQ"}, {"us", kUs.get(), 30, "KeyA"}, {"us", kUs.get(), 39, "Semicolon"},
      {"us", kUs.get(), 2, "Digit1"}, {"us", kUs.get(), 53, "Slash"},
      // French AZERTY: the key left of Z types "a", the one right of L "m".
      {"fr", kFrench.get(), 16, "KeyA"}, {"fr", kFrench.get(), 30, "KeyQ"},
      {"fr", kFrench.get(), 17, "KeyZ"}, {"fr", kFrench.get(), 44, "KeyW"},
      {"fr", kFrench.get(), 39, "KeyM"},
      // Its top row types "&é"'(-è_çà" and the digits with Shift: the digits
      // are what its keys show and what the pet's keyboard has.
      {"fr", kFrench.get(), 2, "Digit1"}, {"fr", kFrench.get(), 7, "Digit6"},
      {"fr", kFrench.get(), 11, "Digit0"},
      // "," ";" where the US keyboard has M and ","; the rest keep their place.
      {"fr", kFrench.get(), 50, "Comma"}, {"fr", kFrench.get(), 51, "Semicolon"},
      {"fr", kFrench.get(), 52, "Period"}, {"fr", kFrench.get(), 53, "Slash"},
      {"fr", kFrench.get(), 12, "Minus"}, {"fr", kFrench.get(), 13, "Equal"},
      {"fr", kFrench.get(), 26, "BracketLeft"}, {"fr", kFrench.get(), 40, "Quote"},
      // German QWERTZ: Y and Z change places, "-" is right of ".", and "ß",
      // whose own place went to "-", takes the name left over.
      {"de", kGerman.get(), 21, "KeyZ"}, {"de", kGerman.get(), 44, "KeyY"},
      {"de", kGerman.get(), 2, "Digit1"}, {"de", kGerman.get(), 53, "Minus"},
      {"de", kGerman.get(), 12, "Slash"}, {"de", kGerman.get(), 39, "Semicolon"},
      {"de", kGerman.get(), 26, "BracketLeft"}, {"de", kGerman.get(), 13, "Equal"},
      // Russian: no Latin letters, so every key is named by its place.
      {"ru", kRussian.get(), 16, "KeyQ"}, {"ru", kRussian.get(), 30, "KeyA"},
      {"ru", kRussian.get(), 50, "KeyM"}, {"ru", kRussian.get(), 53, "Slash"},
      {"ru", kRussian.get(), 52, "Period"}, {"ru", kRussian.get(), 2, "Digit1"},
      // Dvorak: punctuation follows its characters as the letters do.
      {"dvorak", kDvorak.get(), 16, "Quote"}, {"dvorak", kDvorak.get(), 17, "Comma"},
      {"dvorak", kDvorak.get(), 12, "BracketLeft"}, {"dvorak", kDvorak.get(), 26, "Slash"},
      {"dvorak", kDvorak.get(), 39, "KeyS"}, {"dvorak", kDvorak.get(), 44, "Semicolon"},
      {"dvorak", kDvorak.get(), 40, "Minus"}, {"dvorak", kDvorak.get(), 18, "Period"},
  };
  for (const auto& c : cases) EXPECT_STREQ(layout_name(*c.chars, c.evdev), c.name) << c.layout << " " << c.evdev;

  // Keys outside the typing block keep their names under every layout.
  for (const auto* layout : {kUs.get(), kFrench.get(), kGerman.get(), kRussian.get(), kDvorak.get()}) {
    LayoutKeyNames names = layout_key_names(*layout);
    for (uint32_t evdev : {kEsc, kTab, kEnter, kLShift, kRShift, kSpace, kKp7, kKpDot, kRAlt, kLMeta})
      EXPECT_STREQ(key_code_for_evdev(evdev, true, &names).text, key_code_for_evdev(evdev, true).text) << evdev;
    EXPECT_FALSE(key_code_for_evdev(kF1, true, &names));
    EXPECT_FALSE(key_code_for_evdev(kKp7, false, &names));
  }
}

TEST(LayoutKeyNames, EveryLayoutGivesEachTypingNameToOneKey) {
  for (const auto* layout : {kUs.get(), kFrench.get(), kGerman.get(), kRussian.get(), kDvorak.get()}) {
    LayoutKeyNames names = layout_key_names(*layout);
    std::set<std::string> seen;
    for (uint32_t evdev : kTypingOrder) seen.insert(key_code_for_evdev(evdev, true, &names).text);
    EXPECT_EQ(seen.size(), std::size(kTypingOrder));
  }
  // A layout with two keys typing the same letter: the first keeps it, the
  // second keeps its own place.
  auto twice = std::make_shared<platform::KeyboardLayout>(*kUs);
  twice->chars[17] = {U'q', U'Q'};
  EXPECT_STREQ(layout_name(*twice, 16), "KeyQ");
  EXPECT_STREQ(layout_name(*twice, 17), "KeyW");
  // No layout at all (nothing read): physical names.
  EXPECT_STREQ(layout_name(platform::KeyboardLayout{}, 16), "KeyQ");
}

TEST(LayoutKeyNames, PrivacySideStaysWithThePhysicalKey) {
  // The privacy side says which half of the keyboard was struck, whatever
  // the layout calls the key: nothing about the layout shows through it.
  struct Case {
    const platform::KeyboardLayout* chars;
    uint32_t evdev;
    const char* side;
  } cases[] = {
      {kFrench.get(), 16, "R"}, {kFrench.get(), 39, "L"}, {kFrench.get(), 50, "L"},
      {kGerman.get(), 21, "L"}, {kGerman.get(), 44, "R"}, {kDvorak.get(), 44, "R"},
      {kDvorak.get(), 16, "R"}, {kDvorak.get(), 26, "L"},
  };
  for (const auto& c : cases) {
    LayoutKeyNames names = layout_key_names(*c.chars);
    EXPECT_STREQ(privacy_side_for(key_code_for_evdev(c.evdev, true, &names)), c.side) << c.evdev;
  }
}

RawInputRecord layout_record(const std::shared_ptr<platform::KeyboardLayout>& layout) {
  RawInputRecord r;
  r.type = RawRecordType::layout;
  r.layout = layout;
  return r;
}

TEST(KeyboardPath, NamesFollowTheLayoutAndItsSwitches) {
  Hook h;
  platform::fake_input::FakeInputConnection conn;
  auto feed = [&](std::initializer_list<RawInputRecord> records) {
    for (const auto& r : records) handle_raw_record(*h.g, r, conn, InputInstant{});
    return h.drain();
  };
  // Before any layout is told: physical names.
  EXPECT_THAT(feed({key(kQ), up(kQ)}), ElementsAre(down_json("KeyQ"), up_json("KeyQ")));
  // AZERTY: the key left of Z is A, and the chord takes the layout's P.
  EXPECT_THAT(feed({layout_record(kFrench), key(kQ), up(kQ), key(39), up(39)}),
              ElementsAre(down_json("KeyA"), up_json("KeyA"), down_json("KeyM"), up_json("KeyM")));
  EXPECT_THAT(feed({key(kLShift), key(kLAlt), key(kP), up(kP), up(kLAlt), up(kLShift)}),
              ElementsAre(down_json("ShiftLeft"), down_json("AltLeft"), kToggle, up_json("KeyP"),
                          up_json("AltLeft"), up_json("ShiftLeft")));
  // Switched to German at run time, then to Russian.
  EXPECT_THAT(feed({layout_record(kGerman), key(21), up(21), key(kQ), up(kQ)}),
              ElementsAre(down_json("KeyZ"), up_json("KeyZ"), down_json("KeyQ"), up_json("KeyQ")));
  EXPECT_THAT(feed({layout_record(kRussian), key(21), up(21)}), ElementsAre(down_json("KeyY"), up_json("KeyY")));

  // Privacy mode: sides of the physical keys, also for held keys flushed by
  // a change of window.
  feed({layout_record(kFrench)});
  h.privacy(true);
  EXPECT_THAT(feed({key(39), key(kQ, false, 1)}),
              ElementsAre(R"({"kind":"key_down","side":"L"})", R"({"kind":"key_down","side":"R"})"));
  EXPECT_THAT(feed({key(kF1, false, 2)}),
              UnorderedElementsAre(R"({"kind":"key_up","side":"L"})", R"({"kind":"key_up","side":"R"})"));
}

// ------------------------------------------------------------------ keyboard

TEST(KeyboardPath, AutoRepeatReportsOnePressAndOneRelease) {
  Hook h;
  EXPECT_THAT(h.keys({key(kA), key(kA), key(kA), key(kA), up(kA)}),
              ElementsAre(down_json("KeyA"), up_json("KeyA")));
  // A release of a key never seen pressed is still reported.
  EXPECT_THAT(h.keys({up(kS)}), ElementsAre(up_json("KeyS")));
  // Keys without a name report nothing at all.
  EXPECT_THAT(h.keys({key(kF1), up(kF1), key(kUp), up(kUp), key(kKp7, false, 1, false)}), IsEmpty());
}

TEST(KeyboardPath, ForegroundChangeReleasesHeldKeysFirst) {
  Hook h;
  EXPECT_THAT(h.keys({key(kA, false, 10), key(kS, false, 10)}),
              ElementsAre(down_json("KeyA"), down_json("KeyS")));
  auto out = h.keys({key(kD, false, 20)});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(out.begin(), out.begin() + 2),
              UnorderedElementsAre(up_json("KeyA"), up_json("KeyS")));
  EXPECT_EQ(out[2], down_json("KeyD"));
  // A key still held reports a press again at its next auto-repeat.
  EXPECT_THAT(h.keys({key(kA, false, 20)}), ElementsAre(down_json("KeyA")));
  // A nameless key still takes part in the foreground check.
  EXPECT_THAT(h.keys({key(kF1, false, 30)}), UnorderedElementsAre(up_json("KeyA"), up_json("KeyD")));
  // Same window: no flush.
  EXPECT_THAT(h.keys({key(kS, false, 30), up(kS, 30)}), ElementsAre(down_json("KeyS"), up_json("KeyS")));
}

TEST(KeyboardPath, FlushHonoursPrivacy) {
  Hook h;
  h.keys({key(kA, false, 1), key(kH, false, 1)});
  h.privacy(true);
  EXPECT_THAT(h.keys({up(kF1, 2)}), UnorderedElementsAre(R"({"kind":"key_up","side":"R"})",
                                                          R"({"kind":"key_up","side":"L"})"));
}

TEST(KeyboardPath, PrivacyChord) {
  {
    Hook h;  // Shift, Alt, then P
    EXPECT_THAT(h.keys({key(kLShift), key(kLAlt), key(kP)}),
                ElementsAre(down_json("ShiftLeft"), down_json("AltLeft"), kToggle));
    // Holding the chord does not repeat it.
    EXPECT_THAT(h.keys({key(kP), key(kP)}), IsEmpty());
    EXPECT_THAT(h.keys({up(kP)}), ElementsAre(up_json("KeyP")));
    // The page answers by switching privacy on; P's next release carries only a side.
    h.privacy(true);
    EXPECT_THAT(h.keys({key(kP), up(kP)}), ElementsAre(kToggle, R"({"kind":"key_up","side":"L"})"));
  }
  struct Case {
    std::vector<uint32_t> presses;
    bool toggles;
  } cases[] = {
      {{kLCtrl, kLAlt, kLShift, kP}, true},
      {{kRAlt, kRShift, kP}, true},
      {{kLAlt, kRShift, kP}, true},
      {{kLAlt, kP}, false},
      {{kLShift, kP}, false},
      {{kLCtrl, kLShift, kP}, false},
      {{kP, kLAlt, kLShift}, false},  // P first
  };
  for (const auto& c : cases) {
    Hook h;
    std::vector<std::string> out;
    for (uint32_t k : c.presses) handle_key_record(*h.g, key(k));
    out = h.drain();
    ASSERT_EQ(out.size(), c.presses.size());
    bool toggled = std::find(out.begin(), out.end(), kToggle) != out.end();
    EXPECT_EQ(toggled, c.toggles) << ::testing::PrintToString(out);
    if (!c.toggles) {
      EXPECT_NE(std::find(out.begin(), out.end(), down_json("KeyP")), out.end());
    }
  }
}

TEST(KeyboardPath, PrivacySwitchedBetweenPressAndRelease) {
  Hook h;
  EXPECT_THAT(h.keys({key(kA)}), ElementsAre(down_json("KeyA")));
  h.privacy(true);
  EXPECT_THAT(h.keys({up(kA), key(kD6), up(kD6), key(kD5), up(kRShift)}),
              ElementsAre(R"({"kind":"key_up","side":"R"})", R"({"kind":"key_down","side":"L"})",
                          R"({"kind":"key_up","side":"L"})", R"({"kind":"key_down","side":"R"})",
                          R"({"kind":"key_up","side":"L"})"));
}

TEST(KeyboardPath, DroppedPressIsNotRepeatedByAutoRepeat) {
  Hook h(1);
  handle_key_record(*h.g, key(kS));  // fills the one slot
  handle_key_record(*h.g, key(kA));  // dropped: the queue is full
  EXPECT_THAT(h.drain(), ElementsAre(down_json("KeyS")));
  EXPECT_THAT(h.keys({key(kA)}), IsEmpty());  // KeyA counts as held
  EXPECT_THAT(h.keys({up(kA)}), ElementsAre(up_json("KeyA")));
}

// In privacy mode no key name leaves the native side, for a whole sentence.
TEST(KeyboardPath, PrivacyModeLeaksNoKeyNameOverATypedSentence) {
  const std::string sentence = "The quick brown fox jumps over the lazy dog, 1234567890 times!";
  const std::map<char, uint32_t> plain = {
      {'q', 16}, {'w', 17}, {'e', 18}, {'r', 19}, {'t', 20}, {'y', 21}, {'u', 22}, {'i', 23},
      {'o', 24}, {'p', 25}, {'a', 30}, {'s', 31}, {'d', 32}, {'f', 33}, {'g', 34}, {'h', 35},
      {'j', 36}, {'k', 37}, {'l', 38}, {'z', 44}, {'x', 45}, {'c', 46}, {'v', 47}, {'b', 48},
      {'n', 49}, {'m', 50}, {'1', 2},  {'2', 3},  {'3', 4},  {'4', 5},  {'5', 6},  {'6', 7},
      {'7', 8},  {'8', 9},  {'9', 10}, {'0', 11}, {' ', 57}, {',', 51}};
  Hook h;
  h.privacy(true);
  ::testing::internal::CaptureStderr();
  int expected = 0;
  for (char c : sentence) {
    bool shifted = std::isupper(static_cast<unsigned char>(c)) || c == '!';
    uint32_t code = c == '!' ? 2 : plain.at(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (shifted) handle_key_record(*h.g, key(kLShift));
    handle_key_record(*h.g, key(code));
    handle_key_record(*h.g, up(code));
    if (shifted) handle_key_record(*h.g, up(kLShift));
    expected += shifted ? 4 : 2;
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  auto out = h.drain();
  ASSERT_EQ(out.size(), static_cast<std::size_t>(expected));
  for (const auto& json : out) {
    auto obj = nlohmann::json::parse(json);
    EXPECT_FALSE(obj.contains("code")) << json;
    EXPECT_TRUE(obj["side"] == "L" || obj["side"] == "R") << json;
    EXPECT_EQ(obj.size(), 2u) << json;
  }
  std::string all = err;
  for (const auto& json : out) all += json;
  for (int i = 0; i < kKeyNameCount; ++i) EXPECT_EQ(all.find(key_name_text(i)), std::string::npos) << key_name_text(i);
  EXPECT_TRUE(err.empty()) << err;
}

// ------------------------------------------------------------------ mouse

const MonitorRect kMain{0, 0, 1920, 1080};
const auto T0 = InputInstant{} + 1000s;

struct Mouse : Hook {
  void move(const RawInputRecord& r, std::optional<CursorPoint> c, InputInstant t,
            MonitorRect rect = kMain) {
    handle_mouse_motion(*g, r, c, rect, t);
  }
  std::vector<nlohmann::json> moves() {
    std::vector<nlohmann::json> out;
    for (const auto& s : drain()) out.push_back(nlohmann::json::parse(s));
    return out;
  }
};

TEST(MousePath, LeftAndRightButtonsOnly) {
  Hook h;
  handle_mouse_button(*h.g, RawButton::left, false);
  handle_mouse_button(*h.g, RawButton::right, true);
  handle_mouse_button(*h.g, RawButton::other, false);
  handle_mouse_button(*h.g, RawButton::right, false);
  handle_mouse_button(*h.g, RawButton::left, true);
  EXPECT_THAT(h.drain(), ElementsAre(R"({"kind":"mouse_down","button":"left"})",
                                     R"({"kind":"mouse_up","button":"right"})",
                                     R"({"kind":"mouse_down","button":"right"})",
                                     R"({"kind":"mouse_up","button":"left"})"));
}

TEST(MousePath, ThrottleSendsAtMostEvery16ms) {
  Mouse m;
  m.move(rel_motion(1, 0), CursorPoint{100, 100}, T0);        // first: sent at once
  m.move(rel_motion(1, 0), CursorPoint{101, 100}, T0 + 10ms);  // inside 16 ms: never sent
  m.move(rel_motion(1, 0), CursorPoint{102, 100}, T0 + 15ms);
  m.move(rel_motion(1, 0), CursorPoint{103, 100}, T0 + 16ms);  // sent
  m.move(rel_motion(0, 0), CursorPoint{200, 100}, T0 + 40ms);  // no movement: ignored
  auto out = m.moves();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["x"], 100.0);
  EXPECT_EQ(out[1]["x"], 103.0);
  EXPECT_EQ(out[1]["screenW"], 1920.0);
  EXPECT_EQ(out[1]["screenH"], 1080.0);
  // The fallback stays silent too while the cursor is where raw input left it.
  platform::fake_input::FakeInputConnection conn;
  conn.cursor = CursorPoint{103, 100};
  conn.layout.monitors = {{0, 0, 1920, 1080}};
  gaze_fallback_cycle(*m.g, conn, T0 + 500ms);
  EXPECT_THAT(m.drain(), IsEmpty());
}

TEST(MousePath, HeldCursorMovesVirtuallyAndStopsAtEdges) {
  Mouse m;
  const MonitorRect small{0, 0, 200, 100};
  m.move(rel_motion(5, 5), CursorPoint{100, 50}, T0, small);
  m.move(rel_motion(10, -5), CursorPoint{100, 50}, T0 + 20ms, small);  // held: +14, -7
  m.move(rel_motion(100, 100), CursorPoint{100, 50}, T0 + 40ms, small);  // clamped
  m.move(rel_motion(1, 1), CursorPoint{20, 30}, T0 + 60ms, small);  // real cursor moved: jump back
  auto out = m.moves();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0]["x"], 100.0);
  EXPECT_EQ(out[1]["x"], 114.0);
  EXPECT_EQ(out[1]["y"], 43.0);
  EXPECT_EQ(out[2]["x"], 200.0);
  EXPECT_EQ(out[2]["y"], 100.0);
  EXPECT_EQ(out[3]["x"], 20.0);
  EXPECT_EQ(out[3]["y"], 30.0);
}

TEST(MousePath, AbsoluteRecordWithUnchangedCursorSendsNothing) {
  Mouse m;
  m.move(abs_motion(), CursorPoint{300, 300}, T0);
  m.move(abs_motion(), CursorPoint{300, 300}, T0 + 50ms);
  m.move(abs_motion(), CursorPoint{310, 300}, T0 + 100ms);
  auto out = m.moves();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1]["x"], 310.0);
  EXPECT_EQ(m.g->mouse.last_raw_move, T0 + 100ms);
}

TEST(MousePath, UnreadableCursorIntegratesFromTheScreenCentre) {
  Mouse m;
  platform::ScreenLayout layout;
  layout.primary_width = 800;
  layout.primary_height = 600;
  MonitorRect primary = primary_screen_rect(layout);
  EXPECT_EQ(primary, (MonitorRect{0, 0, 800, 600}));
  m.move(rel_motion(10, 10), std::nullopt, T0, primary);
  m.move(rel_motion(1000, 0), std::nullopt, T0 + 20ms, primary);
  auto out = m.moves();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["x"], 414.0);
  EXPECT_EQ(out[0]["y"], 314.0);
  EXPECT_EQ(out[1]["x"], 800.0);
  EXPECT_FALSE(m.g->mouse.last_cursor);
  EXPECT_EQ(primary_screen_rect(platform::ScreenLayout{}), (MonitorRect{0, 0, 1, 1}));
}

TEST(MousePath, BusyMouseLockSkipsTheMovement) {
  Mouse m;
  std::unique_lock<std::mutex> held(m.g->mouse_mu);
  std::thread other([&] { m.move(rel_motion(1, 1), CursorPoint{5, 5}, T0); });
  other.join();
  held.unlock();
  EXPECT_THAT(m.drain(), IsEmpty());
  EXPECT_FALSE(m.g->mouse.last_raw_move);
}

TEST(MousePath, PetRelativePosition) {
  Mouse m;
  m.win->pet_geometry = PetGeometry{1000, 500, 420, 330, 1.5};
  m.move(rel_motion(1, 1), CursorPoint{1300, 800}, T0);
  m.move(rel_motion(1, 1), CursorPoint{900, 400}, T0 + 20ms);  // left of and above the pet
  m.win->pet_geometry = PetGeometry{100, 100, 420, 330, 0.0};   // scale raised to 0.1
  m.move(rel_motion(1, 1), CursorPoint{101, 102}, T0 + 40ms);
  m.win->pet_geometry.reset();
  m.move(rel_motion(1, 1), CursorPoint{10, 10}, T0 + 60ms);
  {
    std::unique_lock<std::mutex> busy(m.win->pet_geometry_mu);
    m.win->pet_geometry = PetGeometry{0, 0, 1, 1, 1};
    std::thread other([&] { m.move(rel_motion(1, 1), CursorPoint{20, 20}, T0 + 80ms); });
    other.join();
  }
  auto out = m.moves();
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0]["relX"], 200.0);
  EXPECT_EQ(out[0]["relY"], 200.0);
  EXPECT_DOUBLE_EQ(out[1]["relX"].get<double>(), -100.0 / 1.5);
  EXPECT_LT(out[1]["relY"].get<double>(), 0);
  EXPECT_DOUBLE_EQ(out[2]["relX"].get<double>(), 10.0);
  EXPECT_DOUBLE_EQ(out[2]["relY"].get<double>(), 20.0);
  for (int i : {3, 4}) {
    EXPECT_FALSE(out[i].contains("relX")) << out[i];
    EXPECT_FALSE(out[i].contains("relY")) << out[i];
    EXPECT_TRUE(out[i].contains("screenW") && out[i].contains("x")) << out[i];
  }
  // Key order with the pet-relative position present.
  m.win->pet_geometry = PetGeometry{0, 0, 1, 1, 1};
  send_mouse_move(*m.g, 5, 6, kMain);
  EXPECT_THAT(m.drain(), ElementsAre(R"({"kind":"mouse_move","x":5.0,"y":6.0,"relX":5.0,"relY":6.0,"screenW":1920.0,"screenH":1080.0})"));
}

TEST(Monitors, NearestMonitorAndSecondMonitorLeftOfPrimary) {
  platform::ScreenLayout layout;
  layout.monitors = {{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}, {5000, 0, 0, 0}};
  layout.primary_width = 1920;
  layout.primary_height = 1080;
  struct Case {
    int32_t x, y;
    MonitorRect want;
  } cases[] = {
      {-1000, 500, {-1280, 0, 1280, 1024}},
      {0, 0, {0, 0, 1920, 1080}},
      {-1, 500, {-1280, 0, 1280, 1024}},
      {-1, 1050, {0, 0, 1920, 1080}},        // 1 px from the primary, 27 px below the left one
      {2500, 200, {0, 0, 1920, 1080}},     // beyond the right edge: nearest
      {-300, 1100, {-1280, 0, 1280, 1024}},  // below the left monitor
      {5000, 0, {0, 0, 1920, 1080}},       // a monitor without area is never chosen
  };
  for (const auto& c : cases) EXPECT_EQ(monitor_rect_at(layout, c.x, c.y), c.want) << c.x << "," << c.y;
  EXPECT_EQ(monitor_rect_at(platform::ScreenLayout{{}, 1024, 768}, 5, 5), (MonitorRect{0, 0, 1024, 768}));

  // Positions are measured from the monitor's own corner.
  Mouse m;
  m.move(rel_motion(1, 1), CursorPoint{-1000, 500}, T0, monitor_rect_at(layout, -1000, 500));
  auto out = m.moves();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["x"], 280.0);
  EXPECT_EQ(out[0]["y"], 500.0);
  EXPECT_EQ(out[0]["screenW"], 1280.0);
  EXPECT_EQ(out[0]["screenH"], 1024.0);
}

// ------------------------------------------------------------------ fallback

TEST(GazeFallback, FirstSamplePrimesSecondChangedSampleReports) {
  MouseGazeState s;
  EXPECT_FALSE(gaze_fallback_step(s, {10, 10}, kMain, T0));
  EXPECT_TRUE(s.virtual_ready);
  EXPECT_FALSE(gaze_fallback_step(s, {10, 10}, kMain, T0 + 25ms));  // unchanged
  auto pos = gaze_fallback_step(s, {40, 50}, kMain, T0 + 50ms);
  ASSERT_TRUE(pos);
  EXPECT_EQ(*pos, std::make_pair(40.0, 50.0));
  EXPECT_FALSE(gaze_fallback_step(s, {41, 50}, kMain, T0 + 60ms));  // inside 16 ms
  EXPECT_EQ(s.last_cursor, (CursorPoint{41, 50}));
  EXPECT_EQ(gaze_fallback_step(s, {-50, 5000}, kMain, T0 + 80ms), std::make_pair(0.0, 1080.0));
}

TEST(GazeFallback, SilentFor80msAfterRawMotion) {
  Mouse m;
  platform::fake_input::FakeInputConnection conn;
  conn.layout.monitors = {{0, 0, 1920, 1080}};
  m.move(rel_motion(1, 1), CursorPoint{100, 100}, T0);
  m.drain();
  conn.cursor = CursorPoint{500, 500};  // moved by software
  gaze_fallback_cycle(*m.g, conn, T0 + 25ms);
  gaze_fallback_cycle(*m.g, conn, T0 + 79ms);
  EXPECT_THAT(m.drain(), IsEmpty());
  gaze_fallback_cycle(*m.g, conn, T0 + 80ms);
  auto out = m.moves();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["x"], 500.0);
  // An instant stored in the future counts as no time elapsed.
  m.g->mouse.last_raw_move = T0 + 10s;
  conn.cursor = CursorPoint{600, 500};
  gaze_fallback_cycle(*m.g, conn, T0 + 200ms);
  EXPECT_THAT(m.drain(), IsEmpty());
}

TEST(GazeFallback, CycleSkipsWhenCursorUnreadableOrLockBusy) {
  Mouse m;
  platform::fake_input::FakeInputConnection conn;
  conn.layout.monitors = {{0, 0, 1920, 1080}};
  conn.cursor = std::nullopt;
  gaze_fallback_cycle(*m.g, conn, T0);
  EXPECT_FALSE(m.g->mouse.virtual_ready);
  conn.cursor = CursorPoint{1, 1};
  {
    std::unique_lock<std::mutex> held(m.g->mouse_mu);
    std::thread other([&] { gaze_fallback_cycle(*m.g, conn, T0); });
    other.join();
  }
  EXPECT_FALSE(m.g->mouse.virtual_ready);
  gaze_fallback_cycle(*m.g, conn, T0);  // primes
  conn.cursor = CursorPoint{2, 2};
  gaze_fallback_cycle(*m.g, conn, T0 + 25ms);
  EXPECT_EQ(m.moves().size(), 1u);
}

TEST(GazeFallback, PeriodFollowsGameSafeMode) {
  Hook h;
  EXPECT_EQ(gaze_fallback_period(nullptr), 25ms);
  h.state->game_safe_mode = true;
  EXPECT_EQ(gaze_fallback_period(h.g.get()), 50ms);
  h.state->game_safe_mode = false;
  EXPECT_EQ(gaze_fallback_period(h.g.get()), 25ms);
}

// ------------------------------------------------------------------ threads

// An application handle that lets a test wait for emitted events.
class WaitingApp : public FakeApp {
 public:
  void emit_to_all(std::string_view event, const ordered_json& payload) override {
    std::lock_guard<std::mutex> lock(mu);
    got.push_back({std::string(event), payload.dump()});
    cv.notify_all();
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, timeout, [&] { return got.size() >= n; });
  }
  std::vector<std::pair<std::string, std::string>> snapshot() {
    std::lock_guard<std::mutex> lock(mu);
    return got;
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> got;
};

std::set<std::string> thread_names() {
  std::set<std::string> names;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

TEST(StartInputHook, ThreadsDeliverRawRecordsInOrderAndTheFallbackReportsCursorMoves) {
  namespace fi = platform::fake_input;
  RawInputRecord left_down;
  left_down.type = RawRecordType::button;
  left_down.button = RawButton::left;
  RawInputRecord left_up = left_down;
  left_up.release = true;
  fi::set_raw_records({key(kA), key(kA), up(kA), left_down, left_up, key(kF1), key(kS)});
  fi::set_cursor(CursorPoint{50, 60});
  fi::set_layout(platform::ScreenLayout{{{0, 0, 1280, 800}}, 1280, 800});

  auto app = std::make_shared<WaitingApp>();
  auto state = std::make_shared<InputHookState>();
  state->game_safe_mode = false;
  auto win = std::make_shared<WindowCtlState>();
  EXPECT_EQ(input_hook_global(), nullptr);
  start_input_hook(app, state, pet_origin_source(win));
  ASSERT_NE(input_hook_global(), nullptr);
  EXPECT_EQ(input_hook_global()->hook_state, state);

  ASSERT_TRUE(app->wait_for(5));
  auto got = app->snapshot();
  std::vector<std::string> payloads;
  for (const auto& [event, payload] : got) {
    EXPECT_EQ(event, "global-input");
    payloads.push_back(payload);
  }
  EXPECT_THAT(std::vector<std::string>(payloads.begin(), payloads.begin() + 5),
              ElementsAre(down_json("KeyA"), up_json("KeyA"), R"({"kind":"mouse_down","button":"left"})",
                          R"({"kind":"mouse_up","button":"left"})", down_json("KeyS")));

  // No raw motion at all: the fallback primes on the first sample and then
  // reports a cursor that software moved.
  std::this_thread::sleep_for(100ms);
  fi::set_cursor(CursorPoint{640, 400});
  ASSERT_TRUE(app->wait_for(6));
  auto last = nlohmann::json::parse(app->snapshot()[5].second);
  EXPECT_EQ(last["kind"], "mouse_move");
  EXPECT_EQ(last["x"], 640.0);
  EXPECT_EQ(last["screenW"], 1280.0);

  auto names = thread_names();
  EXPECT_TRUE(names.count("global-input-em")) << ::testing::PrintToString(names);
  EXPECT_TRUE(names.count("win-cursor-gaze")) << ::testing::PrintToString(names);
  EXPECT_EQ(fi::raw_connections_opened(), 1);

  // A second call keeps the first record.
  InputHookGlobal* first = input_hook_global();
  start_input_hook(app, std::make_shared<InputHookState>(), pet_origin_source(win));
  EXPECT_EQ(input_hook_global(), first);
}

}  // namespace
}  // namespace tav
