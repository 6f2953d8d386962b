#include "shell/tray_icon.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cstddef>
#include <system_error>
#include <utility>

#include "shell/gobject_ptr.h"
#include "support/c_deleter.h"

namespace lumivane::shell {
namespace {

// ---- the indicator library -------------------------------------------------

// The library's own object type; only ever handled through pointers, which
// are GObjects underneath.
struct AppIndicatorObject;

// The values of the library's enums that we use.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

struct IndicatorFunctions {
  AppIndicatorObject* (*make)(const char* id, const char* icon_name, int category) = nullptr;
  void (*set_status)(AppIndicatorObject*, int status) = nullptr;
  void (*set_menu)(AppIndicatorObject*, GtkMenu* menu) = nullptr;
  void (*set_icon_full)(AppIndicatorObject*, const char* icon_name,
                        const char* icon_desc) = nullptr;
  void (*set_title)(AppIndicatorObject*, const char* title) = nullptr;
  void (*set_icon_theme_path)(AppIndicatorObject*, const char* path) = nullptr;
};

using LibraryHandle = CPtr<void, dlclose>;

class IndicatorLibrary {
 public:
  static std::expected<IndicatorLibrary, std::string> load(
      std::span<const std::string_view> names) {
    std::string reasons;
    for (const std::string_view name : names) {
      const std::string file(name);
      // RTLD_NODELETE: the library registers GObject types, which cannot be
      // unregistered, so its code must stay mapped after the handle closes.
      LibraryHandle handle(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
      if (!handle) {
        const char* why = dlerror();
        reasons += "; " + (why != nullptr ? std::string(why) : file);
        continue;
      }
      IndicatorFunctions fns;
      std::string missing;
      resolve(handle.get(), "app_indicator_new", fns.make, missing);
      resolve(handle.get(), "app_indicator_set_status", fns.set_status, missing);
      resolve(handle.get(), "app_indicator_set_menu", fns.set_menu, missing);
      resolve(handle.get(), "app_indicator_set_icon_full", fns.set_icon_full, missing);
      resolve(handle.get(), "app_indicator_set_title", fns.set_title, missing);
      resolve(handle.get(), "app_indicator_set_icon_theme_path", fns.set_icon_theme_path, missing);
      if (!missing.empty()) {
        reasons += "; " + file + " lacks" + missing;
        continue;
      }
      return IndicatorLibrary(std::move(handle), fns, file);
    }
    return std::unexpected("none of the indicator libraries could be loaded" + reasons);
  }

  [[nodiscard]] const IndicatorFunctions& fns() const { return fns_; }
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  IndicatorLibrary(LibraryHandle handle, IndicatorFunctions fns, std::string name)
      : handle_(std::move(handle)), fns_(fns), name_(std::move(name)) {}

  template <class Fn>
  static void resolve(void* handle, const char* symbol, Fn& target, std::string& missing) {
    void* address = dlsym(handle, symbol);
    if (address == nullptr) {
      missing += std::string(" ") + symbol;
      return;
    }
    // POSIX guarantees that a dlsym result converts to a function pointer.
    target = reinterpret_cast<Fn>(address);
  }

  LibraryHandle handle_;
  IndicatorFunctions fns_;
  std::string name_;
};

// ---- the icon on disk ------------------------------------------------------

// A directory of our own under the temporary directory, removed with its
// contents when the object goes. The indicator's host reads the icon from
// here by name, so the file must outlive the indicator.
class TempIconDir {
 public:
  static std::expected<TempIconDir, std::string> make() {
    GError* raw = nullptr;
    GCharPtr made(g_dir_make_tmp("lumivane-tray-XXXXXX", &raw));
    GErrorPtr error(raw);
    if (!made) {
      return std::unexpected("cannot create the tray icon's directory: " +
                             std::string(error ? error->message : "unknown error"));
    }
    return TempIconDir(made.get());
  }

  TempIconDir(TempIconDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempIconDir& operator=(TempIconDir&&) = delete;
  TempIconDir(const TempIconDir&) = delete;
  TempIconDir& operator=(const TempIconDir&) = delete;
  ~TempIconDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempIconDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

std::expected<void, std::string> write_png(const WindowIcon& icon,
                                           const std::filesystem::path& file) {
  const std::size_t expected_bytes = std::size_t{icon.width} * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected_bytes)
    return std::unexpected(std::string("the tray icon is not a complete RGBA image"));
  // The pixbuf borrows the pixels; it is saved and dropped before they go.
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
  if (!pixbuf) return std::unexpected(std::string("cannot build the tray icon's image"));
  GError* raw = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &raw, nullptr);
  GErrorPtr error(raw);
  if (saved == FALSE) {
    return std::unexpected("cannot write the tray icon: " +
                           std::string(error ? error->message : "unknown error"));
  }
  return {};
}

}  // namespace

// ---- TrayIcon --------------------------------------------------------------

// Members are declared in the reverse order of their teardown: the indicator
// goes first (it holds a reference to the menu), then the menu (its items
// point at the activations), the activations, the icon's directory and last
// the library.
struct TrayIcon::Impl {
  // What an item's "activate" handler needs.
  struct Activation {
    Impl* owner;
    std::string id;
  };

  IndicatorLibrary library;
  TempIconDir icon_dir;
  std::filesystem::path icon_file;
  std::function<void(std::string_view)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
  std::vector<std::unique_ptr<Activation>> activations;
  GObjectPtr<GtkMenu> menu;
  GObjectPtr<GObject> indicator;

  Impl(IndicatorLibrary lib, TempIconDir dir) : library(std::move(lib)), icon_dir(std::move(dir)) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    indicator.reset();
    // Destroying the menu takes its items, and their handlers, with it.
    if (menu) gtk_widget_destroy(GTK_WIDGET(menu.get()));
  }

  static void on_activate(GtkMenuItem*, gpointer data) noexcept {
    auto* activation = static_cast<Activation*>(data);
    // Toolkit signals are delivered by the main loop, so this is the main thread.
    if (activation->owner->on_menu) activation->owner->on_menu(activation->id);
  }

  std::expected<void, std::string> append_item(GtkMenuShell* shell, const MenuItem& item) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_menu_shell_append(shell, widget);  // the shell owns the widget from here on
    if (item.accelerator) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(item.accelerator->c_str(), &key, &mods);
      if (key == 0 && mods == 0)
        return std::unexpected("invalid accelerator \"" + *item.accelerator + "\" for menu item " +
                               item.id);
      // Display only: the tray's menu is opened by the panel, not by keys.
      if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget)); label && GTK_IS_ACCEL_LABEL(label))
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    }
    gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
    auto& activation =
        activations.emplace_back(std::make_unique<Activation>(Activation{this, item.id}));
    g_signal_connect(widget, "activate", G_CALLBACK(&Impl::on_activate), activation.get());
    gtk_widget_show(widget);
    return {};
  }

  std::expected<void, std::string> append_entries(GtkMenuShell* shell,
                                                  std::span<const MenuEntry> entries) {
    for (const MenuEntry& entry : entries) {
      std::expected<void, std::string> appended;
      if (const auto* item = std::get_if<MenuItem>(&entry.value)) {
        appended = append_item(shell, *item);
      } else if (std::holds_alternative<MenuSeparator>(entry.value)) {
        GtkWidget* separator = gtk_separator_menu_item_new();
        gtk_menu_shell_append(shell, separator);
        gtk_widget_show(separator);
      } else {
        const auto& submenu = std::get<Submenu>(entry.value);
        GtkWidget* widget = gtk_menu_item_new_with_label(submenu.label.c_str());
        gtk_menu_shell_append(shell, widget);
        GtkWidget* inner = gtk_menu_new();
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), inner);
        gtk_widget_show(widget);
        appended = append_entries(GTK_MENU_SHELL(inner), submenu.items);
      }
      if (!appended) return appended;
    }
    return {};
  }

  std::expected<void, std::string> build(const TraySpec& spec) {
    // The directory's unique name serves as the icon's name and the
    // indicator's id, so two running instances never share either.
    const std::string name = icon_dir.path().filename().string();
    icon_file = icon_dir.path() / (name + ".png");
    if (auto written = write_png(spec.icon, icon_file); !written) return written;

    // A new menu's reference is floating; sinking makes it the one we keep.
    menu = GObjectPtr<GtkMenu>::adopt(GTK_MENU(g_object_ref_sink(gtk_menu_new())));
    if (auto built = append_entries(GTK_MENU_SHELL(menu.get()), spec.entries); !built) return built;

    const IndicatorFunctions& fn = library.fns();
    AppIndicatorObject* made = fn.make(name.c_str(), name.c_str(), kCategoryApplicationStatus);
    if (made == nullptr) return std::unexpected(std::string("the indicator could not be created"));
    indicator = GObjectPtr<GObject>::adopt(reinterpret_cast<GObject*>(made));
    fn.set_icon_theme_path(made, icon_dir.path().c_str());
    fn.set_icon_full(made, name.c_str(), spec.tooltip.c_str());
    // An indicator has no tooltip; its title is the text panels show for it
    // on hover or in lists, so the tooltip goes there.
    fn.set_title(made, spec.tooltip.c_str());
    fn.set_menu(made, menu.get());
    fn.set_status(made, kStatusActive);
    return {};
  }
};

std::expected<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(
    TraySpec spec, std::span<const std::string_view> library_names) {
  auto library = IndicatorLibrary::load(library_names);
  if (!library) return std::unexpected(library.error());
  auto dir = TempIconDir::make();
  if (!dir) return std::unexpected(dir.error());
  auto impl = std::make_unique<Impl>(std::move(*library), std::move(*dir));
  if (auto built = impl->build(spec); !built) return std::unexpected(built.error());
  impl->on_menu = std::move(spec.on_menu);
  impl->on_icon = std::move(spec.on_icon);
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TrayIcon::~TrayIcon() = default;

GObject* TrayIcon::indicator() const { return impl_->indicator.get(); }
GtkMenu* TrayIcon::menu() const { return impl_->menu.get(); }
const std::filesystem::path& TrayIcon::icon_file() const { return impl_->icon_file; }
const std::string& TrayIcon::library_name() const { return impl_->library.name(); }

bool status_notifier_host_registered(std::chrono::milliseconds timeout) {
  // A missing bus or watcher is an answer here, not a fault to report, so no
  // error details are asked for. The session connection is the process's
  // shared one, which the indicator holds too: asking costs one round trip.
  auto bus =
      GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  const CPtr<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
      bus.get(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(timeout.count()),
      nullptr, nullptr));
  if (!reply) return false;
  GVariant* inner = nullptr;
  g_variant_get(reply.get(), "(v)", &inner);
  const CPtr<GVariant, g_variant_unref> value(inner);
  return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(value.get()) == TRUE;
}

}  // namespace lumivane::shell
