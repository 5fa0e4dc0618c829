/*
 * Puts an icon with a menu in the desktop's notification area over the session bus, answering the
 * StatusNotifierItem interface itself and leaving the menu to libdbusmenu. build_tray_icon decodes
 * the picture, fills a State that lasts as long as the process, builds the menu items and exports
 * the icon. After that GLib calls back with the State's address: a watcher appearing leads to
 * registration, and clicks and menu picks reach the spec's callbacks through a locked shell
 * handle. The bus name is owned and the object exported before a watcher hears of them, because a
 * panel may read the properties at once.
 */
#include "shell/tray_icon.hpp"
#include "glib_support.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <map>

#include "runtime/diagnostics.hpp"

namespace pelmoranth::shell {
namespace {

// The watcher is given only a bus name, and panels then look for the item at this conventional
// path.
constexpr const char* item_path = "/StatusNotifierItem";
// Shared by the Menu property and the menu server, which must agree or the panel finds no menu.
constexpr const char* menu_path = "/MenuBar";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
// Flag for RequestName: a taken name is refused at once instead of leaving this connection queued
// for it.
constexpr guint32 do_not_queue = 4;
// The RequestName reply that means this connection now owns the name; own_name treats other
// replies as failure.
constexpr guint32 primary_owner = 1;

// GDBus checks incoming calls against this description before the handlers below run. A property
// added here also needs a branch in on_get_property that returns the same type.
constexpr const char* item_introspection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The icon as the protocol carries it: one ARGB32 image, in network byte order.
std::expected<GVariant*, std::string> decode_pixmap(std::span<const std::uint8_t> png) {
  GError* error = nullptr;
  auto* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (loader == nullptr) return std::unexpected(error_text(error));
  // The && stops at the first failure, so error is set at most once. Closing counts too: a picture
  // cut short may be noticed only then.
  const bool loaded = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) != FALSE &&
                      gdk_pixbuf_loader_close(loader, &error) != FALSE;
  if (!loaded) {
    g_object_unref(loader);
    return std::unexpected(error_text(error));
  }
  // Makes a separate copy with four channels, whether or not the picture had alpha, so the loader
  // that owns the original can be released next and the loop can step four bytes per pixel. FALSE
  // means no colour is turned transparent.
  auto* pixbuf = gdk_pixbuf_add_alpha(gdk_pixbuf_loader_get_pixbuf(loader), FALSE, 0, 0, 0);
  g_object_unref(loader);
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<guint8> argb;
  argb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows may be padded, so a row starts at y times the stride, not at y times width times 4.
      // With a stride of 88, pixel x = 3, y = 2 starts at byte 2 * 88 + 3 * 4 = 188.
      const guint8* rgba =
          pixels + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4;
      // Moves alpha to the front: red 255, green 128, blue 0 with alpha 64 is written as 64, 255,
      // 128, 0. Writing byte by byte gives network order on any processor.
      argb.insert(argb.end(), {rgba[3], rgba[0], rgba[1], rgba[2]});
    }
  }
  g_object_unref(pixbuf);
  // Copies the pixels into the variant, so argb may go when the function returns.
  auto* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariantBuilder images;
  g_variant_builder_init(&images, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add_value(&images, g_variant_new("(ii@ay)", width, height, bytes));
  // A new variant has a floating reference that its first user would take over. Sinking it gives
  // the caller a real one, which State keeps while property reads add their own.
  return g_variant_ref_sink(g_variant_builder_end(&images));
}

// The element type is named because an empty array has no element to take it from. The result is
// floating, and whoever receives it takes it over.
GVariant* no_images() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

// Bus callbacks, menu signals and ItemPick hold this object's address, so it must neither move nor
// be freed while they can run.
struct TrayIcon::State {
  // Kept until the process ends, after the shell: it must not keep the shell alive.
  WeakShellHandle app;
  std::string id;
  // Both callbacks may be empty and are checked before use.
  std::function<void(ShellHandle, std::string)> on_menu;
  std::function<void(ShellHandle, TrayClick)> on_click;
  GDBusConnection* bus = nullptr;
  std::string bus_name;
  // Holds a reference of its own, from decode_pixmap.
  GVariant* pixmap = nullptr;
  DbusmenuServer* menu = nullptr;
  // Fixed once built: read from any thread, the items themselves touched on the main thread only.
  std::map<std::string, DbusmenuMenuitem*, std::less<>> items;
};

namespace {

// Tells the shared signal handler which item was picked. The signal connection owns it and deletes
// it when the connection goes.
struct ItemPick {
  TrayIcon::State* state;
  std::string id;
};

void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
  auto* pick = static_cast<ItemPick*>(data);
  // The locked handle keeps the shell alive while the callback runs. A pick made after the shell
  // has ended, or with no callback set, is dropped.
  const auto app = pick->state->app.lock();
  if (app && pick->state->on_menu) pick->state->on_menu(*app, pick->id);
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<TrayIcon::State*>(data);
  // Answered before any work, so the panel does not wait for the click handler. The declared
  // methods return nothing, hence the null value; ContextMenu and Scroll get this reply too and
  // are otherwise ignored.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  const std::string_view name(method);
  const auto app = state->app.lock();
  if (!app || !state->on_click) return;
  if (name == "Activate") state->on_click(*app, TrayClick::Primary);
  if (name == "SecondaryActivate") state->on_click(*app, TrayClick::Secondary);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError** error, gpointer data) {
  auto* state = static_cast<TrayIcon::State*>(data);
  const std::string_view name(property);
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(state->id.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  // GDBus releases the variant a getter returns. Without the extra reference, the first read would
  // use up the one State holds and later reads would touch freed memory.
  if (name == "IconPixmap") return g_variant_ref(state->pixmap);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_images();
  // An @ in the format takes a ready-made variant, here the empty image list between the tooltip's
  // icon name and its two texts.
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_images(), "", "");
  // FALSE tells the panel that the icon does more than open a menu, so a primary click can arrive
  // as Activate.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(menu_path);
  if (name == "Title" || name == "IconThemePath" || name == "IconName" ||
      name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  // A getter that returns null must set the error. GDBus turns away undeclared names itself, so
  // this answers for a property that is declared but has no branch above.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

// The setter is null because the introspection declares its properties read-only.
const GDBusInterfaceVTable item_vtable{on_method_call, on_get_property, nullptr, {}};

void on_registered(GObject* bus, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (auto* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error)) {
    g_variant_unref(reply);
    return;
  }
  // A refusal is only logged. The object stays exported, and the next watcher to take the name is
  // asked again.
  runtime::write_error_line("the tray icon could not register with the notification area: " +
                            error_text(error));
}

// Runs each time a watcher takes the name, so the icon comes back after a panel restarts.
void on_watcher_appeared(GDBusConnection* bus, const gchar* name, const gchar*, gpointer data) {
  auto* state = static_cast<TrayIcon::State*>(data);
  // Asynchronous, so a slow panel does not hold up the thread that runs the callback. While no
  // watcher owns the name this does not run, and the icon simply stays unregistered without an
  // error.
  g_dbus_connection_call(bus, name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", state->bus_name.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_registered, nullptr);
}

std::expected<void, std::string> own_name(GDBusConnection* bus, const std::string& name) {
  GError* error = nullptr;
  // Waits for the bus, since the export must not go on until the name is known to be owned.
  auto* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), do_not_queue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) return std::unexpected(error_text(error));
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer != primary_owner) return std::unexpected("the bus name " + name + " is taken");
  return {};
}

DbusmenuMenuitem* new_menu_item(TrayIcon::State& state, const TrayItemSpec& spec) {
  auto* item = dbusmenu_menuitem_new();
  // A separator returns early: it gets no label or signal and is not recorded in items, so
  // set_item_text cannot find it by its id.
  if (spec.separator) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    return item;
  }
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, spec.text.c_str());
  dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED,
                                      spec.enabled ? TRUE : FALSE);
  // The lambda is the connection's destroy notice, which frees the ItemPick together with the
  // connection.
  g_signal_connect_data(
      item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
      new ItemPick{&state, spec.id},
      [](gpointer data, GClosure*) { delete static_cast<ItemPick*>(data); }, GConnectFlags{});
  // If two specs share an id, emplace keeps the first, and set_item_text then changes that one.
  // Picks still work for both, since they carry the id themselves.
  state.items.emplace(spec.id, item);
  return item;
}

std::expected<void, std::string> export_item(TrayIcon::State& state) {
  GError* error = nullptr;
  state.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (state.bus == nullptr) return std::unexpected(error_text(error));
  // The convention's name: the process and a count of the items it has made.
  static std::atomic<int> items_made{0};
  // In process 4321 the first item is org.kde.StatusNotifierItem-4321-1 and the second ends in -2.
  // The count is raised before use and is atomic, so icons built on different threads get
  // different names.
  state.bus_name =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++items_made);
  if (auto owned = own_name(state.bus, state.bus_name); !owned) return owned;
  auto* node = g_dbus_node_info_new_for_xml(item_introspection, &error);
  if (node == nullptr) return std::unexpected(error_text(error));
  // The State's address goes along as the callbacks' data, with no function to free it because it
  // outlives the registration. GDBus keeps its own reference to the interface description, so the
  // node can be released right after.
  const guint registration = g_dbus_connection_register_object(
      state.bus, item_path, node->interfaces[0], &item_vtable, &state, nullptr, &error);
  g_dbus_node_info_unref(node);
  if (registration == 0) return std::unexpected(error_text(error));
  // Comes last because a watcher may already be running, and its callback sends bus_name, which
  // must be owned by then.
  g_bus_watch_name_on_connection(state.bus, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                 on_watcher_appeared, nullptr, &state, nullptr);
  return {};
}

}  // namespace

std::expected<void, std::string> TrayIcon::set_item_text(std::string_view item_id,
                                                         std::string text) const {
  // The lookup may run on the calling thread because the map no longer changes once the icon is
  // built.
  const auto found = state_->items.find(item_id);
  if (found == state_->items.end())
    return std::unexpected("the tray menu has no item \"" + std::string(item_id) + "\"");
  auto* item = found->second;
  // Only the label change goes to the main loop, so success means the item exists, not that its
  // new text is already showing. The text moves into the closure, which may run after this call
  // has returned.
  post_to_main_loop([item, text = std::move(text)] {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, text.c_str());
  });
  return {};
}

std::expected<TrayIcon, TrayIconError> build_tray_icon(const ShellHandle& app, TrayIconSpec spec) {
  // Decoded before anything is allocated or put on the bus, so a bad picture fails with the
  // DecodeIcon stage and leaves nothing behind.
  auto pixmap = decode_pixmap(spec.png);
  if (!pixmap)
    return std::unexpected(TrayIconError{TrayIconError::Stage::DecodeIcon, pixmap.error()});
  // Lives as long as the process: the bus and the menu call into it until the end.
  auto* state = new TrayIcon::State{.app = WeakShellHandle(app),
                                    .id = std::move(spec.id),
                                    .on_menu = std::move(spec.on_menu),
                                    .on_click = std::move(spec.on_click),
                                    .bus = nullptr,
                                    .bus_name = {},
                                    .pixmap = *pixmap,
                                    .menu = nullptr,
                                    .items = {}};
  auto* root = dbusmenu_menuitem_new();
  // Items appear in the menu in the order of the spec.
  for (const auto& item : spec.items)
    dbusmenu_menuitem_child_append(root, new_menu_item(*state, item));
  if (auto exported = export_item(*state); !exported) {
    return std::unexpected(TrayIconError{TrayIconError::Stage::CreateIcon, exported.error()});
  }
  // The server uses the path that the Menu property announces, so a panel following that property
  // arrives here.
  state->menu = dbusmenu_server_new(menu_path);
  dbusmenu_server_set_root(state->menu, root);
  // The server took its own reference to the root, so this one can go.
  g_object_unref(root);
  return TrayIcon(state);
}

}  // namespace pelmoranth::shell
