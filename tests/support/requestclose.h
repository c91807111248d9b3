// Closing a window of the program under test the way a window manager does.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

// The X atom of name, or XCB_ATOM_NONE.
inline xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
}

// Asks window to close as a window manager does for the frame's close button: a
// WM_DELETE_WINDOW client message. display is an X display name, or null for $DISPLAY.
// (Synthetic input is not used: XWayland without a seat cannot take it.)
inline void requestClose(const char* display, xcb_window_t window) {
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atomNamed(connection, "WM_PROTOCOLS");
    event.data.data32[0] = atomNamed(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // A checked request waits for the server, so the message is delivered before the
    // connection closes.
    std::free(xcb_request_check(
        connection, xcb_send_event_checked(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                           reinterpret_cast<const char*>(&event))));
    xcb_disconnect(connection);
}
