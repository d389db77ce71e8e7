#pragma once

#include <QMargins>
#include <QWindow>
#include <optional>

// The frame a window manager puts around a top-level window, asked for before the window is
// first shown, so that the whole window can be centred. Only X11 window managers that offer
// the request answer; elsewhere (Wayland, where the compositor places windows, or no window
// manager) there is no answer.
class FrameExtents {
public:
    // Left, top, right and bottom widths of the frame `window` will get, or nothing when no
    // window manager answers within `timeoutMs`. Creates the native window if need be.
    static std::optional<QMargins> ask(QWindow* window, int timeoutMs);
};
