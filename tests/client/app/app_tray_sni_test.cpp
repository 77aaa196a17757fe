// The tray icon as a StatusNotifierItem, on a private session bus where the test plays the
// watcher and the tray host: registration, pixmaps, tool tip, status, Activate and the menu,
// and the move from the X11 tray when a watcher appears.
#include <gtest/gtest.h>
#include <dbus/dbus.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/app/system_tray.h"
#include "platform/tray.h"
#include "tests/support/private_bus.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

// Last: X11's macros would clash with the client's own names.
#include <X11/Xlib.h>

namespace {

// A dbus-daemon of the test's own; the process's session bus while it lives.
struct PrivateBus : jevtest::PrivateBus {
    // A copy, since a later setenv may invalidate the pointer that getenv returned.
    std::string old_address;
    // Tells a variable that was set but empty from one that was not set at all, so the destructor
    // can put back exactly what it found.
    bool had_old = false;

    // The base class has already run when this body starts, so address is final here. With an
    // empty address the environment stays as it was; the tests check for that right after
    // construction, before anything connects.
    PrivateBus() {
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
            had_old = true;
            old_address = old;
        }
        if (!address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    // This body runs before the base destructor, so the old address is back in place before the
    // base part is torn down.
    ~PrivateBus() {
        if (had_old) setenv("DBUS_SESSION_BUS_ADDRESS", old_address.c_str(), 1);
        else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
};

// The panel's side: owns org.kde.StatusNotifierWatcher, takes registrations, reads and calls
// the item. Every wait pumps the tray too, since it answers only when polled.
struct Watcher {
    // Owned by this struct and null until connect() succeeds. It is a private connection, so it
    // must be closed before the last reference is dropped.
    DBusConnection* bus = nullptr;
    // Service names in order of arrival, filled by on_call while pump() dispatches.
    std::vector<std::string> registered;
    // May stay empty, in which case pump() serves only the bus. The tests bind it to a tray by
    // reference, so no wait may run after that tray is gone.
    std::function<void()> pump_tray;

    // Must come before every other method, as they all use bus unchecked. The connection is
    // private so that it is not shared with other users of the bus in this process: the watcher
    // and the tray then talk through the daemon like two separate clients. On failure bus is null
    // again, so the destructor has nothing to close.
    bool connect() {
        DBusError e;
        dbus_error_init(&e);
        bus = dbus_connection_open_private(std::getenv("DBUS_SESSION_BUS_ADDRESS"), &e);
        if (bus && !dbus_bus_register(bus, &e)) {
            dbus_connection_close(bus);
            dbus_connection_unref(bus);
            bus = nullptr;
        }
        dbus_error_free(&e);
        if (!bus) return false;
        // Keeps a lost bus connection from ending the whole test process.
        dbus_connection_set_exit_on_disconnect(bus, FALSE);
        return true;
    }
    // Returns true only if this connection is now the owner. With DO_NOT_QUEUE a name that is
    // already taken is a plain failure instead of a place in the queue. The handler gets this as
    // its data, so the Watcher must stay at the same address while connected.
    bool own_name() {
        static const DBusObjectPathVTable table = {nullptr, on_call, nullptr, nullptr, nullptr, nullptr};
        // The path goes in before the name is requested, so a registration sent the moment the
        // name appears already finds its handler.
        dbus_connection_register_object_path(bus, "/StatusNotifierWatcher", &table, this);
        return dbus_bus_request_name(bus, "org.kde.StatusNotifierWatcher", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) ==
               DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
    }
    ~Watcher() {
        if (bus) {
            dbus_connection_close(bus);
            dbus_connection_unref(bus);
        }
    }
    // Runs inside pump(), on the test's own thread, so registered needs no lock.
    static DBusHandlerResult on_call(DBusConnection* c, DBusMessage* m, void* data) {
        auto* w = static_cast<Watcher*>(data);
        // Leaves other calls to libdbus, which answers unhandled method calls with an error.
        if (!dbus_message_is_method_call(m, "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem"))
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        const char* service = nullptr;
        // The string belongs to the message; push_back makes a copy that outlives it. A call with
        // other arguments adds no entry but still gets its reply.
        if (dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &service, DBUS_TYPE_INVALID)) w->registered.push_back(service);
        DBusMessage* reply = dbus_message_new_method_return(m);
        dbus_connection_send(c, reply, nullptr);
        dbus_message_unref(reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    // One turn of both sides. The zero timeout matters: tray and watcher share one thread, so
    // blocking here for the tray's answer would keep the tray from ever giving it. The loop
    // empties the queue, as each dispatch handles at most one message.
    void pump() {
        dbus_connection_read_write(bus, 0);
        while (dbus_connection_dispatch(bus) == DBUS_DISPATCH_DATA_REMAINS) {
        }
        if (pump_tray) pump_tray();
    }
    // Tests the condition before the clock, so something that came true in the last turn still
    // counts after the deadline. A condition that already holds returns at once, without pumping.
    bool wait_for(const std::function<bool()>& done, int ms = 5000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            pump();
            usleep(2000);
        }
        return true;
    }
    // A call to the item, answered while the tray is pumped; null on a time-out or an error.
    DBusMessage* call(const std::string& service, const char* path, const char* interface, const char* method,
                      const std::function<void(DBusMessage*)>& args = {}) {
        DBusMessage* m = dbus_message_new_method_call(service.c_str(), path, interface, method);
        if (args) args(m);
        DBusPendingCall* pending = nullptr;
        // Leaves pending null if the connection is already closed, hence the check below.
        dbus_connection_send_with_reply(bus, m, &pending, 5000);
        dbus_message_unref(m);
        if (!pending) return nullptr;
        // Polls instead of using libdbus's blocking wait, which would not run the tray that has to
        // answer.
        wait_for([&] { return dbus_pending_call_get_completed(pending) != 0; });
        DBusMessage* reply = dbus_pending_call_get_completed(pending) ? dbus_pending_call_steal_reply(pending) : nullptr;
        dbus_pending_call_unref(pending);
        // An error reply is released here, so a caller only ever owns, and must unreference, a
        // normal reply.
        if (reply && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
            dbus_message_unref(reply);
            return nullptr;
        }
        return reply;
    }
    // A property's variant, opened; `reply` must be unreferenced by the caller.
    DBusMessage* get(const std::string& service, const char* interface, const char* name, DBusMessageIter* value) {
        // The lambda captures by reference because call() runs it before returning. libdbus wants
        // the address of each string pointer, not the pointer itself.
        DBusMessage* reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get", [&](DBusMessage* m) {
            dbus_message_append_args(m, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
        });
        if (!reply) return nullptr;
        DBusMessageIter it;
        dbus_message_iter_init(reply, &it);
        // The iterator points into reply, so value may be read only until the caller releases it.
        // On a null return it is not set at all.
        dbus_message_iter_recurse(&it, value);
        return reply;
    }
    // Gives "<no answer>" when the call fails and an empty string when the property is not a
    // string, so the two cases stay apart in a failed expectation.
    std::string get_string(const std::string& service, const char* name) {
        DBusMessageIter v;
        DBusMessage* reply = get(service, "org.kde.StatusNotifierItem", name, &v);
        if (!reply) return "<no answer>";
        const char* s = "";
        if (dbus_message_iter_get_arg_type(&v) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(&v, &s);
        // Copied before the unref, since s points into the message.
        std::string out = s;
        dbus_message_unref(reply);
        return out;
    }
    // The first pixmap of IconPixmap: its side and ARGB bytes.
    std::vector<uint8_t> icon(const std::string& service, int& side) {
        DBusMessageIter v, array, entry, bytes;
        DBusMessage* reply = get(service, "org.kde.StatusNotifierItem", "IconPixmap", &v);
        // Set before the early return, so a failed read shows as side 0 whatever the caller passed
        // in.
        side = 0;
        if (!reply) return {};
        std::vector<uint8_t> out;
        dbus_message_iter_recurse(&v, &array);
        // An empty array has no struct at this point and falls through to an empty result with
        // side 0.
        if (dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT) {
            dbus_message_iter_recurse(&array, &entry);
            dbus_int32_t w = 0, h = 0;
            dbus_message_iter_get_basic(&entry, &w);
            dbus_message_iter_next(&entry);
            dbus_message_iter_get_basic(&entry, &h);
            dbus_message_iter_next(&entry);
            dbus_message_iter_recurse(&entry, &bytes);
            const uint8_t* data = nullptr;
            int n = 0;
            // data points into the message and n counts bytes, not pixels. The bytes are copied by
            // assign before the reply is released.
            dbus_message_iter_get_fixed_array(&bytes, &data, &n);
            // Only a square pixmap is reported; any other shape leaves side 0 and no bytes.
            if (w == h) {
                side = w;
                out.assign(data, data + n);
            }
        }
        dbus_message_unref(reply);
        return out;
    }
    // ToolTip's title.
    std::string tooltip(const std::string& service) {
        // The property is a struct of icon name, pixmaps, title and text, so two steps forward
        // from its start reach the title.
        DBusMessageIter v, s;
        DBusMessage* reply = get(service, "org.kde.StatusNotifierItem", "ToolTip", &v);
        if (!reply) return "<no answer>";
        dbus_message_iter_recurse(&v, &s);
        dbus_message_iter_next(&s);  // icon name
        dbus_message_iter_next(&s);  // pixmaps
        const char* title = "";
        if (dbus_message_iter_get_arg_type(&s) == DBUS_TYPE_STRING) dbus_message_iter_get_basic(&s, &title);
        std::string out = title;
        dbus_message_unref(reply);
        return out;
    }
};

bool have_dbus_daemon() {
    // The shell's "command -v" exits with 0 only when it finds the program on the path.
    int code = 0;
    jevtest::run_capture("command -v dbus-daemon >/dev/null 2>&1", &code);
    return code == 0;
}

// Labels and ids of the menu's entries from GetLayout, "id:label" or "id:separator".
std::vector<std::string> menu_entries(DBusMessage* reply) {
    // The reply holds a revision and then the root node: its id, its properties and an array of
    // children. Only the root's direct children are listed, in menu order.
    std::vector<std::string> out;
    DBusMessageIter it, root, children, v, node, props, entry, value;
    dbus_message_iter_init(reply, &it);
    dbus_message_iter_next(&it);  // revision
    dbus_message_iter_recurse(&it, &root);
    dbus_message_iter_next(&root);  // id
    dbus_message_iter_next(&root);  // properties
    dbus_message_iter_recurse(&root, &children);
    for (; dbus_message_iter_get_arg_type(&children) == DBUS_TYPE_VARIANT; dbus_message_iter_next(&children)) {
        // Each child is wrapped in a variant, so two steps down are needed: one into the variant,
        // one into the node struct.
        dbus_message_iter_recurse(&children, &v);
        dbus_message_iter_recurse(&v, &node);
        dbus_int32_t id = 0;
        dbus_message_iter_get_basic(&node, &id);
        dbus_message_iter_next(&node);
        std::string text = std::to_string(id) + ":";
        dbus_message_iter_recurse(&node, &props);
        for (; dbus_message_iter_get_arg_type(&props) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&props)) {
            dbus_message_iter_recurse(&props, &entry);
            const char* key = nullptr;
            const char* s = nullptr;
            dbus_message_iter_get_basic(&entry, &key);
            dbus_message_iter_next(&entry);
            dbus_message_iter_recurse(&entry, &value);
            dbus_message_iter_get_basic(&value, &s);
            // Other properties are passed over. An entry with id 3 and label "Quit" becomes
            // "3:Quit", and one with id 2 and type "separator" becomes "2:separator".
            if (std::strcmp(key, "label") == 0 || std::strcmp(key, "type") == 0) text += s;
        }
        out.push_back(text);
    }
    return out;
}

// Opaque pure red, in the order alpha, red, green, blue. Rows follow each other without padding:
// with side 22, x 16 and y 0 the pixel starts at byte 64. The caller must keep x and y below side
// and pass a full buffer.
bool red_at(const std::vector<uint8_t>& argb, int side, int x, int y) {
    const uint8_t* p = &argb[(static_cast<size_t>(y) * side + x) * 4];
    return p[0] == 255 && p[1] == 255 && p[2] == 0 && p[3] == 0;
}

}  // namespace

TEST(TraySni, RegistersShowsBadgeAndStatusAndTakesActivateAndTheMenu) {
    if (!have_dbus_daemon()) GTEST_SKIP() << "dbus-daemon missing (scripts/setup installs it)";
    // Declared first, so that the watcher and the tray find its address in the environment, and
    // destroyed last, after both have let go of the bus.
    PrivateBus private_bus;
    ASSERT_FALSE(private_bus.address.empty());
    Watcher watcher;
    ASSERT_TRUE(watcher.connect());
    // The name is owned before the tray starts, so init() finds a watcher at once and picks this
    // backend from the beginning.
    ASSERT_TRUE(watcher.own_name());

    quarn::client::SystemTray tray;
    ASSERT_TRUE(tray.init(nullptr));
    EXPECT_STREQ(quarn::platform::tray_backend(tray.platform_part), "StatusNotifierItem");
    EXPECT_EQ(quarn::platform::tray_window_id(tray.platform_part), 0ul);  // no X11 icon beside it
    // Needed before the first wait: without it the tray would never be polled and every call to it
    // would time out.
    watcher.pump_tray = [&] { tray.process_events(); };
    const std::string service = quarn::platform::tray_item_service(tray.platform_part);
    ASSERT_TRUE(watcher.wait_for([&] { return !watcher.registered.empty(); }));
    EXPECT_EQ(watcher.registered.front(), service);

    int side = 0;
    std::vector<uint8_t> plain = watcher.icon(service, side);
    ASSERT_GT(side, 0);
    // Four bytes per pixel; red_at relies on this size when it indexes the buffer.
    ASSERT_EQ(plain.size(), static_cast<size_t>(side) * side * 4);
    EXPECT_EQ(watcher.get_string(service, "Status"), "Active");
    EXPECT_EQ(watcher.tooltip(service), "Jev");
    EXPECT_EQ(watcher.get_string(service, "Id"), "jev");

    // The same states as the X11 badge: a red disc at the top right, "9+" on red at 10 and more.
    for (uint32_t count : {3u, 12u}) {
        tray.set_unread_count(count);
        int s = 0;
        const std::vector<uint8_t> badged = watcher.icon(service, s);
        ASSERT_EQ(s, side);
        EXPECT_NE(badged, plain);
        // The probe is in the top row. For a side of 22, count 3 looks at x = 22 - 5 - 1 = 16, and
        // count 12 at x = 21, the very corner, which the wider "9+" badge must reach.
        EXPECT_TRUE(red_at(badged, s, count < 10 ? s - s / 4 - 1 : s - 1, 0)) << count;
        EXPECT_EQ(watcher.get_string(service, "Status"), "NeedsAttention");
        EXPECT_EQ(watcher.tooltip(service), "Jev (" + std::to_string(count) + " unread)");
    }
    tray.set_unread_count(0);
    // Byte for byte the first icon again, so nothing of the badges drawn before may remain.
    EXPECT_EQ(watcher.icon(service, side), plain);
    EXPECT_EQ(watcher.get_string(service, "Status"), "Active");
    // With no unread messages, flashing alone must raise the status, and its end must lower it.
    tray.set_flashing(true);
    EXPECT_EQ(watcher.get_string(service, "Status"), "NeedsAttention");
    tray.set_flashing(false);
    EXPECT_EQ(watcher.get_string(service, "Status"), "Active");

    DBusMessage* reply = watcher.call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", [](DBusMessage* m) {
        const dbus_int32_t x = 10, y = 20;
        dbus_message_append_args(m, DBUS_TYPE_INT32, &x, DBUS_TYPE_INT32, &y, DBUS_TYPE_INVALID);
    });
    ASSERT_NE(reply, nullptr);
    dbus_message_unref(reply);
    // The reply only shows that the call was taken; the wait allows for the request flag being set
    // in a later poll.
    EXPECT_TRUE(watcher.wait_for([&] { return tray.show_requested; }));
    EXPECT_FALSE(tray.quit_requested);

    DBusMessageIter menu_path;
    reply = watcher.get(service, "org.kde.StatusNotifierItem", "Menu", &menu_path);
    ASSERT_NE(reply, nullptr);
    const char* path = nullptr;
    dbus_message_iter_get_basic(&menu_path, &path);
    // Copied because path points into the reply released on the next line.
    const std::string menu = path;
    dbus_message_unref(reply);
    reply = watcher.call(service, menu.c_str(), "com.canonical.dbusmenu", "GetLayout", [](DBusMessage* m) {
        // Parent 0 is the root of the menu and depth -1 asks for all levels below it.
        const dbus_int32_t parent = 0, depth = -1;
        DBusMessageIter it, names;
        dbus_message_iter_init_append(m, &it);
        dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &parent);
        dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &depth);
        // An empty list of names asks for all properties. It still has to be opened and closed, or
        // the message would lack its third argument.
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &names);
        dbus_message_iter_close_container(&it, &names);
    });
    ASSERT_NE(reply, nullptr);
    const std::vector<std::string> entries = menu_entries(reply);
    dbus_message_unref(reply);
    ASSERT_EQ(entries, (std::vector<std::string>{"1:Show / Hide", "2:separator", "3:Quit"}));

    reply = watcher.call(service, menu.c_str(), "com.canonical.dbusmenu", "Event", [](DBusMessage* m) {
        // The id of "Quit" in the layout checked above.
        const dbus_int32_t id = 3;
        const char* event = "clicked";
        const dbus_uint32_t timestamp = 0;
        DBusMessageIter it, v;
        dbus_message_iter_init_append(m, &it);
        dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &id);
        dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &event);
        // The event's data argument is a variant, so it needs a container with a value in it even
        // though a click has nothing to add.
        dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "s", &v);
        const char* empty = "";
        dbus_message_iter_append_basic(&v, DBUS_TYPE_STRING, &empty);
        dbus_message_iter_close_container(&it, &v);
        dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &timestamp);
    });
    ASSERT_NE(reply, nullptr);
    dbus_message_unref(reply);
    EXPECT_TRUE(watcher.wait_for([&] { return tray.quit_requested; }));

    // Calls it does not know, or with the wrong arguments, get an error and change nothing.
    EXPECT_EQ(watcher.call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Explode"), nullptr);
    // The same path and method answered above when given arguments, so it is their absence that is
    // refused here.
    EXPECT_EQ(watcher.call(service, menu.c_str(), "com.canonical.dbusmenu", "GetLayout"), nullptr);
    EXPECT_EQ(watcher.get_string(service, "NoSuchProperty"), "<no answer>");
}

TEST(TraySni, TheIconMovesBetweenTheX11TrayAndAWatcherAsTheyComeAndGo) {
    if (!have_dbus_daemon()) GTEST_SKIP() << "dbus-daemon missing (scripts/setup installs it)";
    // A display of its own: no other test's tray host on it, and no reset between connections.
    jevtest::XvfbServer xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "needs Xvfb (scripts/setup installs it)";
    PrivateBus private_bus;
    ASSERT_FALSE(private_bus.address.empty());
    // An X11 tray host, the only host at first.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    // Never mapped; it exists only to own the tray selection.
    const Window host = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    // Owning this selection is what makes a window the tray host for screen 0.
    XSetSelectionOwner(d, XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False), host, CurrentTime);
    // Waits until the server has processed the requests. Left in Xlib's buffer, they would be
    // unseen by the tray, and init() could find no host.
    XSync(d, False);

    quarn::client::SystemTray tray;
    ASSERT_TRUE(tray.init(nullptr));
    // No watcher owns the name on this bus yet, so the X11 tray is the one to use.
    EXPECT_STREQ(quarn::platform::tray_backend(tray.platform_part), "XEmbed");
    EXPECT_NE(quarn::platform::tray_window_id(tray.platform_part), 0ul);

    {
        // The block sets the watcher's lifetime: at its end the connection closes and the daemon
        // drops the name, which is the change the tray has to notice.
        Watcher watcher;
        ASSERT_TRUE(watcher.connect());
        watcher.pump_tray = [&] { tray.process_events(); };
        // Here the name appears after init(), the reverse of the first test, so the tray must
        // react to a new owner while running.
        ASSERT_TRUE(watcher.own_name());
        ASSERT_TRUE(watcher.wait_for([&] { return !watcher.registered.empty(); }));
        // Waits separately, since the X11 icon may still be there when the registration arrives.
        EXPECT_TRUE(watcher.wait_for([&] { return quarn::platform::tray_window_id(tray.platform_part) == 0; }));
        EXPECT_STREQ(quarn::platform::tray_backend(tray.platform_part), "StatusNotifierItem");
    }
    // The watcher is gone: back to the X11 tray.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(jevtest::load_tolerant_ms(5000));
    while (quarn::platform::tray_window_id(tray.platform_part) == 0 && std::chrono::steady_clock::now() < until) {
        // The watcher and its pump are gone, so the test polls the tray itself.
        tray.process_events();
        usleep(2000);
    }
    // The loop ends on success or at the deadline; this check tells which.
    EXPECT_NE(quarn::platform::tray_window_id(tray.platform_part), 0ul);
    EXPECT_STREQ(quarn::platform::tray_backend(tray.platform_part), "XEmbed");
    // The tray goes first, while its host window and the display still exist.
    tray.shutdown();
    XDestroyWindow(d, host);
    XCloseDisplay(d);
}
