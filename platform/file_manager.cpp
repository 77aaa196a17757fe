/*
 * Has the desktop's file manager show a file, and builds the URI which that request carries.
 * show_items opens a bus connection for one call, sends it, blocks for the reply up to the
 * timeout, and releases the message and the connection whether or not the call worked. Every
 * failure comes back as plain false.
 */
#include "platform/file_manager.h"

#include <dbus/dbus.h>

#include <cstdio>

#include "platform/session_bus.h"

namespace quarn::platform {

std::string file_uri(const std::string& absolute_path) {
    std::string out = "file://";
    for (unsigned char c : absolute_path) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

bool show_items(const std::string& absolute_path, int timeout_ms) {
    // A private connection of its own: closing it never disturbs the tray's.
    DBusConnection* bus = open_session_bus();
    if (!bus) return false;
    DBusError err;
    dbus_error_init(&err);
    bool ok = false;
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
    if (call) {
        const std::string uri = file_uri(absolute_path);
        const char* item = uri.c_str();
        const char* startup_id = "";
        // ShowItems takes an array of URIs and then a startup id, so the array must be opened,
        // filled and closed before the second string is appended.
        DBusMessageIter args, list;
        dbus_message_iter_init_append(call, &args);
        // A URI that is not UTF-8 cannot go on the bus; the caller falls back.
        const bool built = dbus_validate_utf8(item, nullptr) &&
                           dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &list) &&
                           dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &item) &&
                           dbus_message_iter_close_container(&args, &list) &&
                           dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &startup_id);
        if (built) {
            DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, timeout_ms, &err);
            // libdbus turns an error reply or a timeout into a null return with `err` set, so a
            // reply here means success.
            ok = reply != nullptr;
            if (reply) dbus_message_unref(reply);
            dbus_error_free(&err);
        }
        dbus_message_unref(call);
    }
    // libdbus wants a private connection closed before its last reference is dropped.
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return ok;
}

}  // namespace quarn::platform
