/*
 * Offers the tray icon and its menu as two objects on a private session-bus connection and tells
 * the watcher about them. Nothing here runs by itself: sni_tray_poll reads the socket and
 * dispatches, which calls the handlers for the item, the menu and bus-wide messages. The handlers
 * answer from the state in SniTray and note clicks in its pending actions, which the same poll
 * then hands out and clears. Setters change that state first and then emit a signal, so that a
 * host that reads the property again gets the new value.
 */
#include "platform/tray_sni.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/session_bus.h"

namespace quarn::platform {

namespace {

// Registration passes only a bus name, so the host looks for the item at this conventional path.
// The menu's path is free by contrast, since the item's Menu property tells it.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kIntrospectable = "org.freedesktop.DBus.Introspectable";

// Menu entries: "Show / Hide", a separator, "Quit".
constexpr int32_t kShowEntry = 1;
constexpr int32_t kSeparatorEntry = 2;
constexpr int32_t kQuitEntry = 3;
// The revision can stay constant because the layout never changes. A menu that changes at run time
// would need a growing number here and a LayoutUpdated signal, or hosts may keep showing the old
// one.
constexpr uint32_t kMenuRevision = 1;

// Describes the item to callers of Introspect. It is plain text that nothing checks against the
// code, so a property or method added to append_item_property or on_item_call has to be added here
// too.
constexpr const char* kItemIntrospection =
    "<node><interface name=\"org.kde.StatusNotifierItem\">"
    "<property name=\"Category\" type=\"s\" access=\"read\"/><property name=\"Id\" type=\"s\" access=\"read\"/>"
    "<property name=\"Title\" type=\"s\" access=\"read\"/><property name=\"Status\" type=\"s\" access=\"read\"/>"
    "<property name=\"WindowId\" type=\"i\" access=\"read\"/><property name=\"IconName\" type=\"s\" access=\"read\"/>"
    "<property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
    "<property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>"
    "<property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
    "<property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>"
    "<property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/><property name=\"Menu\" type=\"o\" access=\"read\"/>"
    "<method name=\"Activate\"><arg name=\"x\" type=\"i\" direction=\"in\"/><arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
    "<method name=\"SecondaryActivate\"><arg name=\"x\" type=\"i\" direction=\"in\"/><arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
    "<method name=\"ContextMenu\"><arg name=\"x\" type=\"i\" direction=\"in\"/><arg name=\"y\" type=\"i\" direction=\"in\"/></method>"
    "<method name=\"Scroll\"><arg name=\"delta\" type=\"i\" direction=\"in\"/><arg name=\"orientation\" type=\"s\" direction=\"in\"/></method>"
    "<signal name=\"NewIcon\"/><signal name=\"NewAttentionIcon\"/><signal name=\"NewToolTip\"/>"
    "<signal name=\"NewStatus\"><arg name=\"status\" type=\"s\"/></signal>"
    "</interface></node>";

// The same for the menu object; the signatures must match what on_menu_call reads and writes, for
// example (ia{sv}av) for the layout built by append_layout.
constexpr const char* kMenuIntrospection =
    "<node><interface name=\"com.canonical.dbusmenu\">"
    "<property name=\"Version\" type=\"u\" access=\"read\"/><property name=\"TextDirection\" type=\"s\" access=\"read\"/>"
    "<property name=\"Status\" type=\"s\" access=\"read\"/><property name=\"IconThemePath\" type=\"as\" access=\"read\"/>"
    "<method name=\"GetLayout\"><arg type=\"i\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/>"
    "<arg type=\"as\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/><arg type=\"(ia{sv}av)\" direction=\"out\"/></method>"
    "<method name=\"GetGroupProperties\"><arg type=\"ai\" direction=\"in\"/><arg type=\"as\" direction=\"in\"/>"
    "<arg type=\"a(ia{sv})\" direction=\"out\"/></method>"
    "<method name=\"Event\"><arg type=\"i\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"v\" direction=\"in\"/>"
    "<arg type=\"u\" direction=\"in\"/></method>"
    "<method name=\"EventGroup\"><arg type=\"a(isvu)\" direction=\"in\"/><arg type=\"ai\" direction=\"out\"/></method>"
    "<method name=\"AboutToShow\"><arg type=\"i\" direction=\"in\"/><arg type=\"b\" direction=\"out\"/></method>"
    "<method name=\"AboutToShowGroup\"><arg type=\"ai\" direction=\"in\"/><arg type=\"ai\" direction=\"out\"/>"
    "<arg type=\"ai\" direction=\"out\"/></method>"
    "<signal name=\"LayoutUpdated\"><arg type=\"u\"/><arg type=\"i\"/></signal>"
    "</interface></node>";

}  // namespace

// All state of one icon. The bus handlers get a plain pointer to it as their user data, so it must
// stay at one address and outlive their registration.
struct SniTray {
    DBusConnection* bus = nullptr;
    // The bus name owned by this icon, made of process id and a counter, such as
    // org.kde.StatusNotifierItem-4711-1, so that a second icon in one process gets its own name.
    std::string service;
    std::vector<uint8_t> argb;  // ARGB32 in network byte order, as the item's pixmaps carry it
    int side = 0;
    std::string tip;
    bool attention = false;
    // Set as soon as the registration is sent, without waiting for the answer. An error reply, the
    // watcher leaving the bus or a lost connection clears it again.
    bool watched = false;
    // Serial of the latest registration call, used to recognise an error reply to it; 0 until one
    // has been sent.
    dbus_uint32_t register_serial = 0;
    // Clicks gathered since the last poll. These are flags and not counts, so two clicks between
    // polls are reported as one.
    TrayActions pending;
};

namespace {

// ---- writing values

void append_basic_variant(DBusMessageIter* it, int type, const char* signature, const void* value) {
    // `value` is the address of the value, also for strings, where libdbus expects a pointer to
    // the char pointer. The signature must name the same type as `type`, as the variant carries it
    // to the reader.
    DBusMessageIter v;
    dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, signature, &v);
    dbus_message_iter_append_basic(&v, type, value);
    dbus_message_iter_close_container(it, &v);
}

void append_string_variant(DBusMessageIter* it, const char* text) {
    append_basic_variant(it, DBUS_TYPE_STRING, DBUS_TYPE_STRING_AS_STRING, &text);
}

void append_bool_variant(DBusMessageIter* it, bool value) {
    // libdbus reads a boolean as a 32-bit dbus_bool_t; passing the address of a one-byte C++ bool
    // would make it read past the variable.
    const dbus_bool_t b = value ? TRUE : FALSE;
    append_basic_variant(it, DBUS_TYPE_BOOLEAN, DBUS_TYPE_BOOLEAN_AS_STRING, &b);
}

// a(iiay): one pixmap, the icon at its own size.
void append_pixmaps(DBusMessageIter* it, const SniTray* t) {
    DBusMessageIter array, entry, bytes;
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "(iiay)", &array);
    // Without an image the array stays empty, but it is still opened and closed so that the
    // message keeps its signature.
    if (t->side > 0) {
        dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry);
        const dbus_int32_t side = t->side;
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &side);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &side);
        dbus_message_iter_open_container(&entry, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &bytes);
        const uint8_t* data = t->argb.data();
        // Takes the address of the data pointer and the number of bytes, and appends them in one
        // block. An icon of side 22 gives 22 * 22 * 4 = 1936 bytes.
        dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(t->argb.size()));
        dbus_message_iter_close_container(&entry, &bytes);
        dbus_message_iter_close_container(&array, &entry);
    }
    dbus_message_iter_close_container(it, &array);
}

void append_pixmaps_variant(DBusMessageIter* it, const SniTray* t) {
    DBusMessageIter v;
    dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "a(iiay)", &v);
    append_pixmaps(&v, t);
    dbus_message_iter_close_container(it, &v);
}

// (sa(iiay)ss): icon name, icon pixmaps, title, text.
void append_tooltip_variant(DBusMessageIter* it, const SniTray* t) {
    DBusMessageIter v, s;
    dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "(sa(iiay)ss)", &v);
    dbus_message_iter_open_container(&v, DBUS_TYPE_STRUCT, nullptr, &s);
    // The icon name and the body text are sent empty: the tip travels as the title and the picture
    // as a pixmap. All four fields must be there, in this order, to match the signature.
    const char* empty = "";
    const char* title = t->tip.c_str();
    dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &empty);
    append_pixmaps(&s, t);
    dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &title);
    dbus_message_iter_append_basic(&s, DBUS_TYPE_STRING, &empty);
    dbus_message_iter_close_container(&v, &s);
    dbus_message_iter_close_container(it, &v);
}

const char* status_text(const SniTray* t) { return t->attention ? "NeedsAttention" : "Active"; }

// One property's value as a variant; false for a name the interface does not have.
bool append_item_property(DBusMessageIter* it, const SniTray* t, const std::string& name) {
    // The branches that match append exactly one variant, and an unknown name appends nothing. The
    // icon names are empty because the picture is sent as pixmap data; the normal and the
    // attention icon share the same pixmap.
    if (name == "Category") append_string_variant(it, "Communications");
    else if (name == "Id") append_string_variant(it, "jev");
    else if (name == "Title") append_string_variant(it, "Jev");
    else if (name == "Status") append_string_variant(it, status_text(t));
    else if (name == "IconName" || name == "AttentionIconName" || name == "OverlayIconName") append_string_variant(it, "");
    else if (name == "IconPixmap" || name == "AttentionIconPixmap") append_pixmaps_variant(it, t);
    else if (name == "ToolTip") append_tooltip_variant(it, t);
    else if (name == "ItemIsMenu") append_bool_variant(it, false);
    else if (name == "WindowId") {
        // Zero stands for no window; the item does not tie itself to one.
        const dbus_int32_t none = 0;
        append_basic_variant(it, DBUS_TYPE_INT32, DBUS_TYPE_INT32_AS_STRING, &none);
    } else if (name == "Menu") {
        const char* path = kMenuPath;
        append_basic_variant(it, DBUS_TYPE_OBJECT_PATH, DBUS_TYPE_OBJECT_PATH_AS_STRING, &path);
    } else {
        return false;
    }
    return true;
}

// Has the same parameters as append_item_property so that both fit PropertyWriter. The icon's
// state is not needed, since the menu's values are constants.
bool append_menu_property(DBusMessageIter* it, const SniTray*, const std::string& name) {
    if (name == "Version") {
        const dbus_uint32_t version = 3;
        append_basic_variant(it, DBUS_TYPE_UINT32, DBUS_TYPE_UINT32_AS_STRING, &version);
    } else if (name == "TextDirection") {
        append_string_variant(it, "ltr");
    } else if (name == "Status") {
        append_string_variant(it, "normal");
    } else if (name == "IconThemePath") {
        // An empty list of strings still needs its inner array opened and closed, or the variant
        // would have no value.
        DBusMessageIter v, a;
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "as", &v);
        dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &a);
        dbus_message_iter_close_container(&v, &a);
        dbus_message_iter_close_container(it, &v);
    } else {
        return false;
    }
    return true;
}

// GetAll walks these lists and does not look at the writer's result. Each name must therefore be
// one its writer knows; otherwise the dictionary entry would hold a key with no value and the
// reply would be malformed.
constexpr const char* kItemPropertyNames[] = {"Category", "Id",         "Title",   "Status",     "WindowId",
                                              "IconName", "IconPixmap", "AttentionIconName",     "AttentionIconPixmap",
                                              "ToolTip",  "ItemIsMenu", "Menu"};
constexpr const char* kMenuPropertyNames[] = {"Version", "TextDirection", "Status", "IconThemePath"};

// a{sv} of one menu entry's properties.
void append_entry_properties(DBusMessageIter* it, int32_t id) {
    DBusMessageIter dict, entry;
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sv}", &dict);
    // Appends one key with a string value. Both iterators are shared with the enclosing function,
    // so a new entry may be opened only after the previous one is closed.
    const auto put = [&](const char* key, const char* value) {
        dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
        append_string_variant(&entry, value);
        dbus_message_iter_close_container(&dict, &entry);
    };
    // Id 0 is the menu's root, which must say that it has a submenu for hosts to show its
    // children. The ids are tested separately, and one that matches none gives an empty
    // dictionary.
    if (id == 0) put("children-display", "submenu");
    if (id == kShowEntry) put("label", "Show / Hide");
    if (id == kSeparatorEntry) put("type", "separator");
    if (id == kQuitEntry) put("label", "Quit");
    dbus_message_iter_close_container(it, &dict);
}

// (ia{sv}av): an entry and, for the root, its three children.
void append_layout(DBusMessageIter* it, int32_t id, bool with_children) {
    // For id 0 with children this calls itself once for each entry with `with_children` false, so
    // the recursion ends after one level. Asked for entry 3, it writes just "Quit" with an empty
    // child list.
    DBusMessageIter node, children, v;
    dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &node);
    dbus_message_iter_append_basic(&node, DBUS_TYPE_INT32, &id);
    append_entry_properties(&node, id);
    // The child array is part of the signature, so it is written even when it stays empty. Its
    // elements are variants that each wrap a whole (ia{sv}av) structure.
    dbus_message_iter_open_container(&node, DBUS_TYPE_ARRAY, DBUS_TYPE_VARIANT_AS_STRING, &children);
    if (id == 0 && with_children) {
        for (int32_t child : {kShowEntry, kSeparatorEntry, kQuitEntry}) {
            dbus_message_iter_open_container(&children, DBUS_TYPE_VARIANT, "(ia{sv}av)", &v);
            append_layout(&v, child, false);
            dbus_message_iter_close_container(&children, &v);
        }
    }
    dbus_message_iter_close_container(&node, &children);
    dbus_message_iter_close_container(it, &node);
}

// Relies on the ids running without a gap from the root, 0, to kQuitEntry, 3. A new entry with a
// higher id has to move the upper bound, or GetLayout refuses it and GetGroupProperties leaves it
// out.
bool known_entry(int32_t id) { return id >= 0 && id <= kQuitEntry; }

void menu_event(SniTray* t, int32_t id, const char* event) {
    // Hosts also send events such as "hovered" or "opened", which must not count as a choice. A
    // click only sets a flag; the caller acts on it after the poll, outside the bus handler.
    if (std::strcmp(event, "clicked") != 0) return;
    if (id == kShowEntry) t->pending.show = true;
    if (id == kQuitEntry) t->pending.quit = true;
}

// ---- answering calls

void send_and_free(SniTray* t, DBusMessage* message) {
    // Takes over the caller's reference. Sending only queues the message and keeps a reference of
    // its own, so dropping ours right away is correct; the bytes go out at the latest with the
    // next flush.
    if (!message) return;
    dbus_connection_send(t->bus, message, nullptr);
    dbus_message_unref(message);
}

// Reports the call as handled even though the answer is an error: the caller has its reply, and
// libdbus would otherwise add its own unknown-method error.
DBusHandlerResult reply_error(SniTray* t, DBusMessage* call, const char* name, const char* text) {
    send_and_free(t, dbus_message_new_error(call, name, text));
    return DBUS_HANDLER_RESULT_HANDLED;
}

DBusHandlerResult reply_empty(SniTray* t, DBusMessage* call) {
    send_and_free(t, dbus_message_new_method_return(call));
    return DBUS_HANDLER_RESULT_HANDLED;
}

using PropertyWriter = bool (*)(DBusMessageIter*, const SniTray*, const std::string&);

// Serves the standard Properties interface for both objects; the caller supplies the interface
// name, the writer and the list of names. `interface` and `name` point into the call message and
// are valid only while it lives.
DBusHandlerResult answer_properties(SniTray* t, DBusMessage* call, const char* own_interface, PropertyWriter write,
                                    const char* const* names, size_t count) {
    DBusError error;
    dbus_error_init(&error);
    const char* interface = nullptr;
    const char* name = nullptr;
    if (dbus_message_is_method_call(call, kProperties, "Get")) {
        if (!dbus_message_get_args(call, &error, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
            dbus_error_free(&error);
            return reply_error(t, call, DBUS_ERROR_INVALID_ARGS, "Get takes an interface and a property name");
        }
        DBusMessage* reply = dbus_message_new_method_return(call);
        DBusMessageIter it;
        dbus_message_iter_init_append(reply, &it);
        // The writer appends straight into the reply, so the reply is made before it is known
        // whether the property exists. On failure that reply is dropped and an error sent in its
        // place, as a call may get only one answer.
        if (std::strcmp(interface, own_interface) != 0 || !write(&it, t, name)) {
            dbus_message_unref(reply);
            return reply_error(t, call, DBUS_ERROR_UNKNOWN_PROPERTY, "No such property");
        }
        send_and_free(t, reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (dbus_message_is_method_call(call, kProperties, "GetAll")) {
        if (!dbus_message_get_args(call, &error, DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID)) {
            dbus_error_free(&error);
            return reply_error(t, call, DBUS_ERROR_INVALID_ARGS, "GetAll takes an interface name");
        }
        DBusMessage* reply = dbus_message_new_method_return(call);
        DBusMessageIter it, dict, entry;
        dbus_message_iter_init_append(reply, &it);
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
        // A different interface name gets an empty dictionary and no error, unlike Get, which
        // refuses it.
        if (std::strcmp(interface, own_interface) == 0) {
            for (size_t i = 0; i < count; ++i) {
                dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
                dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &names[i]);
                write(&entry, t, names[i]);
                dbus_message_iter_close_container(&dict, &entry);
            }
        }
        dbus_message_iter_close_container(&it, &dict);
        send_and_free(t, reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (dbus_message_is_method_call(call, kProperties, "Set"))
        return reply_error(t, call, DBUS_ERROR_PROPERTY_READ_ONLY, "The properties are read-only");
    // Reached for any other member of the interface; libdbus then answers the call itself with an
    // unknown-method error.
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

DBusHandlerResult answer_introspect(SniTray* t, DBusMessage* call, const char* xml) {
    DBusMessage* reply = dbus_message_new_method_return(call);
    dbus_message_append_args(reply, DBUS_TYPE_STRING, &xml, DBUS_TYPE_INVALID);
    send_and_free(t, reply);
    return DBUS_HANDLER_RESULT_HANDLED;
}

// Called by libdbus during dispatch, so within sni_tray_poll, for messages to the item's path.
// Property calls are sorted out first, since they name another interface than the item's own.
DBusHandlerResult on_item_call(DBusConnection*, DBusMessage* call, void* data) {
    auto* t = static_cast<SniTray*>(data);
    if (dbus_message_get_type(call) != DBUS_MESSAGE_TYPE_METHOD_CALL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    if (dbus_message_has_interface(call, kProperties))
        return answer_properties(t, call, kItemInterface, append_item_property, kItemPropertyNames, std::size(kItemPropertyNames));
    if (dbus_message_is_method_call(call, kIntrospectable, "Introspect")) return answer_introspect(t, call, kItemIntrospection);
    if (dbus_message_is_method_call(call, kItemInterface, "Activate")) {
        // A left click on the icon has the same effect as the "Show / Hide" entry. The click
        // position in the arguments is not read.
        t->pending.show = true;
        return reply_empty(t, call);
    }
    // These calls do nothing here but still get an empty reply, so that the host does not see an
    // error or wait for its time-out.
    for (const char* quiet : {"SecondaryActivate", "ContextMenu", "Scroll"})
        if (dbus_message_is_method_call(call, kItemInterface, quiet)) return reply_empty(t, call);
    return reply_error(t, call, DBUS_ERROR_UNKNOWN_METHOD, "No such method");
}

DBusHandlerResult on_menu_call(DBusConnection*, DBusMessage* call, void* data) {
    auto* t = static_cast<SniTray*>(data);
    if (dbus_message_get_type(call) != DBUS_MESSAGE_TYPE_METHOD_CALL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    if (dbus_message_has_interface(call, kProperties))
        return answer_properties(t, call, kMenuInterface, append_menu_property, kMenuPropertyNames, std::size(kMenuPropertyNames));
    if (dbus_message_is_method_call(call, kIntrospectable, "Introspect")) return answer_introspect(t, call, kMenuIntrospection);

    DBusMessageIter in;
    // False for a call without arguments, in which case `in` must not be read. next_int checks
    // this flag first, and the other uses test it themselves or come after a successful next_int.
    const bool has_args = dbus_message_iter_init(call, &in);
    // Reads one 32-bit integer and steps to the next argument. On a wrong type it leaves the
    // position and `out` as they were.
    const auto next_int = [&](int32_t& out) {
        if (!has_args || dbus_message_iter_get_arg_type(&in) != DBUS_TYPE_INT32) return false;
        dbus_message_iter_get_basic(&in, &out);
        dbus_message_iter_next(&in);
        return true;
    };

    if (dbus_message_is_method_call(call, kMenuInterface, "GetLayout")) {
        // A depth of -1 asks for the whole tree and 0 for the entry alone. As the tree has a
        // single level below the root, anything but 0 means with children. The list of wanted
        // property names is not read; all properties are sent.
        int32_t parent = 0, depth = -1;
        if (!next_int(parent) || !next_int(depth)) return reply_error(t, call, DBUS_ERROR_INVALID_ARGS, "GetLayout takes (i, i, as)");
        if (!known_entry(parent)) return reply_error(t, call, DBUS_ERROR_INVALID_ARGS, "No such menu entry");
        DBusMessage* reply = dbus_message_new_method_return(call);
        DBusMessageIter it;
        dbus_message_iter_init_append(reply, &it);
        const dbus_uint32_t revision = kMenuRevision;
        dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &revision);
        append_layout(&it, parent, depth != 0);
        send_and_free(t, reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (dbus_message_is_method_call(call, kMenuInterface, "GetGroupProperties")) {
        std::vector<int32_t> ids;
        if (has_args && dbus_message_iter_get_arg_type(&in) == DBUS_TYPE_ARRAY &&
            dbus_message_iter_get_element_type(&in) == DBUS_TYPE_INT32) {
            DBusMessageIter a;
            dbus_message_iter_recurse(&in, &a);
            const int32_t* values = nullptr;
            int n = 0;
            // Gives a pointer into the message, not a copy. At most 64 ids are looked at, which
            // bounds the reply whatever a caller sends, and unknown ids are left out without an
            // error.
            dbus_message_iter_get_fixed_array(&a, &values, &n);
            for (int i = 0; i < n && i < 64; ++i)
                if (known_entry(values[i])) ids.push_back(values[i]);
        }
        DBusMessage* reply = dbus_message_new_method_return(call);
        DBusMessageIter it, array, entry;
        dbus_message_iter_init_append(reply, &it);
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "(ia{sv})", &array);
        for (int32_t id : ids) {
            dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry);
            dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &id);
            append_entry_properties(&entry, id);
            dbus_message_iter_close_container(&array, &entry);
        }
        dbus_message_iter_close_container(&it, &array);
        send_and_free(t, reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (dbus_message_is_method_call(call, kMenuInterface, "Event")) {
        int32_t id = 0;
        const char* event = nullptr;
        // The order matters: next_int moves the iterator from the id to the event name, and its
        // failure stops the test before an iterator without arguments is read. The event's data
        // and timestamp are not needed.
        if (!next_int(id) || dbus_message_iter_get_arg_type(&in) != DBUS_TYPE_STRING)
            return reply_error(t, call, DBUS_ERROR_INVALID_ARGS, "Event takes (i, s, v, u)");
        dbus_message_iter_get_basic(&in, &event);
        menu_event(t, id, event);
        return reply_empty(t, call);
    }
    if (dbus_message_is_method_call(call, kMenuInterface, "EventGroup")) {
        if (has_args && dbus_message_iter_get_arg_type(&in) == DBUS_TYPE_ARRAY) {
            DBusMessageIter a, s;
            dbus_message_iter_recurse(&in, &a);
            // The step to the next element is in the loop header, so `continue` passes over a
            // malformed entry and goes on with the following one. No more than 64 entries are
            // taken from one call.
            for (int n = 0; n < 64 && dbus_message_iter_get_arg_type(&a) == DBUS_TYPE_STRUCT; ++n, dbus_message_iter_next(&a)) {
                dbus_message_iter_recurse(&a, &s);
                int32_t id = 0;
                const char* event = nullptr;
                if (dbus_message_iter_get_arg_type(&s) != DBUS_TYPE_INT32) continue;
                dbus_message_iter_get_basic(&s, &id);
                dbus_message_iter_next(&s);
                if (dbus_message_iter_get_arg_type(&s) != DBUS_TYPE_STRING) continue;
                dbus_message_iter_get_basic(&s, &event);
                menu_event(t, id, event);
            }
        }
        DBusMessage* reply = dbus_message_new_method_return(call);
        DBusMessageIter it, errors;
        dbus_message_iter_init_append(reply, &it);
        // The reply has to carry a list of ids even when there is nothing to put in it.
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, DBUS_TYPE_INT32_AS_STRING, &errors);
        dbus_message_iter_close_container(&it, &errors);
        send_and_free(t, reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (dbus_message_is_method_call(call, kMenuInterface, "AboutToShow")) {
        DBusMessage* reply = dbus_message_new_method_return(call);
        // Tells the host that it need not fetch the layout again before opening the menu, as the
        // entries are fixed.
        const dbus_bool_t no_update = FALSE;
        dbus_message_append_args(reply, DBUS_TYPE_BOOLEAN, &no_update, DBUS_TYPE_INVALID);
        send_and_free(t, reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (dbus_message_is_method_call(call, kMenuInterface, "AboutToShowGroup")) {
        DBusMessage* reply = dbus_message_new_method_return(call);
        DBusMessageIter it, a;
        dbus_message_iter_init_append(reply, &it);
        // Two empty lists: the entries that need an update and the ids that were not found.
        for (int i = 0; i < 2; ++i) {
            dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, DBUS_TYPE_INT32_AS_STRING, &a);
            dbus_message_iter_close_container(&it, &a);
        }
        send_and_free(t, reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    return reply_error(t, call, DBUS_ERROR_UNKNOWN_METHOD, "No such method");
}

// ---- the watcher

void register_with_watcher(SniTray* t) {
    // Sends the call without waiting for a reply, so a slow watcher cannot hold up the main loop.
    // A refusal arrives later as an error message and is matched by its serial in on_bus_message.
    DBusMessage* call = dbus_message_new_method_call(kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem");
    if (!call) return;
    const char* service = t->service.c_str();
    dbus_message_append_args(call, DBUS_TYPE_STRING, &service, DBUS_TYPE_INVALID);
    dbus_connection_send(t->bus, call, &t->register_serial);
    dbus_message_unref(call);
    t->watched = true;
}

// A filter sees each incoming message on the connection before the object handlers do. It
// therefore passes on everything except the one error reply it is looking for.
DBusHandlerResult on_bus_message(DBusConnection*, DBusMessage* message, void* data) {
    auto* t = static_cast<SniTray*>(data);
    if (dbus_message_is_signal(message, "org.freedesktop.DBus", "NameOwnerChanged")) {
        const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
        if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &old_owner, DBUS_TYPE_STRING,
                                  &new_owner, DBUS_TYPE_INVALID) &&
            std::strcmp(name, kWatcher) == 0) {
            // An empty new owner means that the watcher left the bus. A non-empty one means that
            // it started or was replaced by another; a new watcher knows nothing of this icon, so
            // the item registers again.
            if (*new_owner) {
                register_with_watcher(t);
            } else {
                t->watched = false;
            }
        }
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    // Only errors are looked for, because `watched` was already set when the call was sent and
    // success changes nothing. The test against 0 keeps a message without a reply serial from
    // matching before any registration.
    if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_ERROR && t->register_serial != 0 &&
        dbus_message_get_reply_serial(message) == t->register_serial) {
        const char* text = nullptr;
        // If the error carries no string, the call fails and `text` stays null, which the log line
        // below allows for.
        dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
        std::fprintf(stderr, "[Tray] The StatusNotifierItem watcher refused the icon: %s\n", text ? text : "no reason given");
        t->watched = false;
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

void emit(SniTray* t, const char* member, const char* status = nullptr) {
    if (!t->bus) return;
    DBusMessage* signal = dbus_message_new_signal(kItemPath, kItemInterface, member);
    if (!signal) return;
    if (status) dbus_message_append_args(signal, DBUS_TYPE_STRING, &status, DBUS_TYPE_INVALID);
    send_and_free(t, signal);
    // Flushes at once, as a setter may be called long before the next poll would send the queue.
    dbus_connection_flush(t->bus);
}

void store_image(SniTray* t, const uint8_t* rgba, int side) {
    t->side = side;
    // The cast makes the product size_t from the first multiplication on. With a side of 30000 the
    // byte count is 3,600,000,000, which does not fit an int. `rgba` must hold just as many bytes.
    t->argb.resize(static_cast<size_t>(side) * side * 4);
    for (size_t i = 0; i < t->argb.size(); i += 4) {
        // Alpha moves from the last place to the first and the colours shift by one: the bytes 10
        // 20 30 255 become 255 10 20 30. Written byte by byte, the result is the same on any
        // machine's byte order.
        t->argb[i] = rgba[i + 3];
        t->argb[i + 1] = rgba[i];
        t->argb[i + 2] = rgba[i + 1];
        t->argb[i + 3] = rgba[i + 2];
    }
}

}  // namespace

// Returns null without a bus or when the bus refuses the name, a path or the match. A missing
// watcher is no failure: the item stays on the bus with `watched` false and registers when a
// watcher appears.
SniTray* sni_tray_create(const uint8_t* rgba, int side, const std::string& tip) {
    if (!rgba || side <= 0) return nullptr;
    DBusConnection* bus = open_session_bus();
    if (!bus) return nullptr;
    DBusError error;
    dbus_error_init(&error);
    auto* t = new SniTray;
    t->bus = bus;
    static int instance = 0;
    t->service = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++instance);
    store_image(t, rgba, side);
    t->tip = tip;

    static const DBusObjectPathVTable item_table = {nullptr, on_item_call, nullptr, nullptr, nullptr, nullptr};
    static const DBusObjectPathVTable menu_table = {nullptr, on_menu_call, nullptr, nullptr, nullptr, nullptr};
    // Without queueing, a name that is already taken is reported at once, and the test below
    // accepts nothing but being its owner.
    const int owned = dbus_bus_request_name(bus, t->service.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    const bool ok = owned == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER &&
                    dbus_connection_try_register_object_path(bus, kItemPath, &item_table, t, &error) &&
                    dbus_connection_try_register_object_path(bus, kMenuPath, &menu_table, t, &error) &&
                    dbus_connection_add_filter(bus, on_bus_message, t, nullptr);
    if (ok) {
        // Passing an error makes this call wait for the bus's answer, so a rejected rule is
        // noticed below. The arg0 part limits the signals to the watcher's name; otherwise each
        // program joining or leaving the bus would wake this connection.
        dbus_bus_add_match(bus,
                           "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                           "member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'",
                           &error);
    }
    if (!ok || dbus_error_is_set(&error)) {
        std::fprintf(stderr, "[Tray] Cannot offer a StatusNotifierItem: %s\n", dbus_error_is_set(&error) ? error.message : "bus refused");
        dbus_error_free(&error);
        sni_tray_destroy(t);
        return nullptr;
    }
    // Asked only after the filter and the match are in place. A watcher that starts before this
    // question is found by it, and one that starts later is announced by the signal; the other
    // order would leave a gap between the two.
    if (dbus_bus_name_has_owner(bus, kWatcher, nullptr)) register_with_watcher(t);
    dbus_connection_flush(bus);
    return t;
}

void sni_tray_destroy(SniTray* t) {
    if (!t) return;
    if (t->bus) {
        // The filter and both paths hold the pointer `t`, so they are removed before it is
        // deleted. The connection is private and must be closed before the last unref; closing it
        // also gives up the bus name.
        dbus_connection_remove_filter(t->bus, on_bus_message, t);
        dbus_connection_unregister_object_path(t->bus, kItemPath);
        dbus_connection_unregister_object_path(t->bus, kMenuPath);
        dbus_connection_close(t->bus);
        dbus_connection_unref(t->bus);
    }
    delete t;
}

void sni_tray_set_image(SniTray* t, const uint8_t* rgba, int side) {
    if (!t || !rgba || side <= 0) return;
    store_image(t, rgba, side);
    // Both signals are needed because the two icon properties share one pixmap; a host showing the
    // attention icon would otherwise keep the old picture.
    emit(t, "NewIcon");
    emit(t, "NewAttentionIcon");
}

void sni_tray_set_tip(SniTray* t, const std::string& tip) {
    // An unchanged tip sends no signal, so callers may set it as often as they like without making
    // the host read it again.
    if (!t || tip == t->tip) return;
    t->tip = tip;
    emit(t, "NewToolTip");
}

void sni_tray_set_attention(SniTray* t, bool attention) {
    if (!t || attention == t->attention) return;
    t->attention = attention;
    // Unlike the other signals, this one carries the new value, so `attention` has to be updated
    // before status_text reads it.
    emit(t, "NewStatus", status_text(t));
}

TrayActions sni_tray_poll(SniTray* t) {
    if (!t || !t->bus) return {};
    if (!dbus_connection_get_is_connected(t->bus)) {
        // With the connection gone no watcher can show the item. Clearing the flag lets tray_poll
        // notice and turn to the X11 tray; the connection is not opened again here.
        t->watched = false;
    } else {
        // Never waits: takes what the socket holds and answers it.
        for (int round = 0; round < 16; ++round) {
            // A time-out of 0 returns at once when nothing has arrived. The limit of 16 rounds
            // keeps a steady stream of messages from holding the main loop here; what is left
            // waits for the next poll.
            dbus_connection_read_write(t->bus, 0);
            if (dbus_connection_get_dispatch_status(t->bus) != DBUS_DISPATCH_DATA_REMAINS) break;
            // Each dispatch handles one message and runs the filter and the object handlers, which
            // may set `pending` or `watched`. The loop body is empty because all the work is in
            // the condition.
            while (dbus_connection_dispatch(t->bus) == DBUS_DISPATCH_DATA_REMAINS) {
            }
        }
        // Sends the replies that the handlers have only queued.
        dbus_connection_flush(t->bus);
    }
    TrayActions out = t->pending;
    // Cleared after copying, so that each click is reported by one poll only. This runs after a
    // lost connection too, so clicks noted earlier are still delivered.
    t->pending = {};
    return out;
}

bool sni_tray_watched(const SniTray* t) { return t && t->watched; }

// The name is returned whether or not a watcher shows the item.
std::string sni_tray_service(const SniTray* t) { return t ? t->service : std::string(); }

}  // namespace quarn::platform
