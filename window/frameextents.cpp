#include "frameextents.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The 32-bit values of a window's property, or none.
QVector<quint32> property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                          xcb_atom_t type)
{
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, 4096), nullptr));
    QVector<quint32> values;
    if (!reply || reply->format != 32)
        return values;
    const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get()) / 4;
    values.reserve(length);
    for (int i = 0; i < length; ++i)
        values.append(data[i]);
    return values;
}

// Whether a window manager runs now that says it answers the request: the check window it
// names must name itself, or the property is left over from one that has gone.
bool managerAnswers(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t request)
{
    const xcb_atom_t check = atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const QVector<quint32> named = property(connection, root, check, XCB_ATOM_WINDOW);
    if (named.isEmpty() || property(connection, named[0], check, XCB_ATOM_WINDOW) != named)
        return false;
    return property(connection, root, atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM)
        .contains(request);
}
} // namespace

std::optional<QMargins> FrameExtents::ask(QWindow* window, int timeoutMs)
{
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return std::nullopt;
    const auto id = xcb_window_t(window->winId());
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr));
    if (!tree)
        return std::nullopt;
    const xcb_atom_t request = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
    if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE ||
        !managerAnswers(connection, tree->root, request))
        return std::nullopt;

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    xcb_send_event(connection, 0, tree->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
    // The answer is a property on the window; Qt reads the connection's events itself, so
    // look at the property rather than wait for its notice.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const QVector<quint32> values = property(connection, id, extents, XCB_ATOM_CARDINAL);
        if (values.size() == 4) // left, right, top, bottom
            return QMargins(int(values[0]), int(values[2]), int(values[1]), int(values[3]));
        if (deadline.hasExpired())
            return std::nullopt;
        QThread::msleep(5);
    }
}
