// Whether the pet can hear the keyboard and mouse of the whole desktop, and
// the two commands that tell the settings page.
//
// In an X11 session it always can. In a Wayland session the X11 source only
// hears X11 windows (the program runs through XWayland), so global input needs
// the kernel's input devices, which only members of the `input` group (or
// users given an ACL) may read. The page shows how to allow it while the
// answer is false; "input-permission-changed" (true) tells it when a device
// becomes readable.
#pragma once

namespace tav {

class CommandTable;

inline constexpr const char* kEventInputPermissionChanged = "input-permission-changed";

// True unless this is a Wayland session and no input device can be read.
bool input_permission_granted();

// The line said on standard error at start while the permission is missing:
// what is limited and how to allow it.
inline constexpr const char* kInputLimitedLine =
    "tavorine: Wayland session: the pet hears typing and clicks in X11 windows only. "
    "To hear every window it reads the input devices, which members of the input group may do "
    "(sudo usermod -aG input $USER, then log out and in) or users given an ACL on the devices; "
    "that lets every program of yours read the keyboard.";

// `check_input_permission` and `open_input_permission_settings` (which has
// nothing to open on Linux: group membership is changed in a terminal).
void add_input_permission_commands(CommandTable& table);

}  // namespace tav
