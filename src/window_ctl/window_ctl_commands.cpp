// The window-control commands of the command table. Arguments are read in
// the table's order; the first that cannot be read ends the call.
#include "core/commands.h"
#include "window_ctl/hit_rect_args.h"
#include "window_ctl/window_ctl.h"

namespace tav {

// Each handler reads its arguments by name, so callers must send the key each command uses:
// "state" for most, but "winState" for set_game_safe_mode and get_game_passthrough_state.
void add_window_ctl_commands(CommandTable& t) {
  t.add("update_hit_rects", CommandRuns::sync, [](CommandRequest& req) {
    auto state = arg_state<WindowCtlState>(req, "state");
    auto rects = arg_rects(req, "rects");
    // The rectangles are moved in; update_hit_rects swaps them in under hit_rects_mu and frees the
    // old list after the lock is released.
    update_hit_rects(*state, std::move(rects));
    return CommandReply::null();
  });
  t.add("set_lock_click_through", CommandRuns::sync, [](CommandRequest& req) {
    auto state = arg_state<WindowCtlState>(req, "state");
    bool locked = arg_bool(req, "locked");
    // Locking also clears drag_active and pointer_pressed, and marks ignore_cursor_applied only if
    // the window accepted the request.
    set_lock_click_through(*req.app, *state, locked);
    return CommandReply::null();
  });
  t.add("set_pointer_pressed", CommandRuns::sync, [](CommandRequest& req) {
    auto state = arg_state<WindowCtlState>(req, "state");
    bool pressed = arg_bool(req, "pressed");
    // A press with the lock off turns cursor events back on if they were being ignored; a release
    // changes nothing here.
    on_pointer_pressed(*req.app, *state, pressed);
    return CommandReply::null();
  });
  t.add("set_game_safe_mode", CommandRuns::sync, [](CommandRequest& req) {
    auto win_state = arg_state<WindowCtlState>(req, "winState");
    bool enabled = arg_bool(req, "enabled");
    // Turning the mode off also clears passthrough_active and emits false to every window, but
    // only if it was on.
    set_game_safe_mode(*req.app, *win_state, enabled);
    return CommandReply::null();
  });
  t.add("begin_pet_drag", CommandRuns::sync, [](CommandRequest& req) {
    auto state = arg_state<WindowCtlState>(req, "state");
    double nx = arg_number(req, "grabNx");
    double ny = arg_number(req, "grabNy");
    // Unlike the other handlers, this one gets the state handle itself (moved) and the app
    // pointer, rather than references.
    start_pet_drag(req.app, std::move(state), nx, ny);
    return CommandReply::null();
  });
  t.add("set_pet_scale", CommandRuns::sync, [](CommandRequest& req) {
    auto state = arg_state<WindowCtlState>(req, "state");
    double scale = arg_number(req, "scale");
    // This is the only handler here that replies with a result other than null (the other reply is
    // get_game_passthrough_state's).
    return CommandReply::done(set_pet_scale(*req.app, *state, scale));
  });
  t.add("end_pet_drag", CommandRuns::sync, [](CommandRequest& req) {
    auto state = arg_state<WindowCtlState>(req, "state");
    // The drag thread sees drag_active false at its next pass and ends the
    // drag itself (last motion event included).
    end_pet_drag(*state);
    return CommandReply::null();
  });
  t.add("get_game_passthrough_state", CommandRuns::sync, [](CommandRequest& req) {
    auto state = arg_state<WindowCtlState>(req, "winState");
    // Replies false whenever game-safe mode is off, whatever passthrough_active holds.
    return CommandReply::of(get_game_passthrough_state(*state));
  });
  t.add("reset_pet_position", CommandRuns::sync, [](CommandRequest& req) {
    auto state = arg_state<WindowCtlState>(req, "state");
    reset_pet_position(*req.app, *state);
    return CommandReply::null();
  });
}

}  // namespace tav
