// The desktop backend over GTK 3: real top-level windows that show the
// image the window services paint, the system menu's items on a right-click
// menu, the close button as the system menu's Close command, real modal
// message boxes and dialogs, and a wait that keeps GTK running while a
// program waits for its channel. Built as a module of its own, loaded only
// when a program has a display to use; it calls the window services of the
// program that loads it.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <poll.h>

#include <string>

#include "platform/ansi.h"
#include "platform/draw.h"
#include "platform/ui_backend.h"

namespace platform {

namespace {

struct DesktopWindow {
  HWND window = nullptr;
  GtkWidget* top = nullptr;
  GtkWidget* area = nullptr;
  GtkWidget* menu = nullptr;  // the right-click menu last shown
};

DesktopWindow* DataOf(WindowObject& window) { return static_cast<DesktopWindow*>(window.backendData); }

// Menu texts mark their mnemonic with '&'; GTK with '_'.
std::string MenuLabel(const std::string& ansi) {
  std::string label;
  for (char c : ansi) {
    if (c == '_') label += "__";
    else if (c == '&') label += '_';
    else label += c;
  }
  return AnsiToUtf8(label);
}

GdkPixbuf* PixbufOfIcon(HICON icon) {
  if (icon == nullptr || icon->pixels == nullptr) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, icon->width, icon->height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < icon->height; ++y) {
    for (int x = 0; x < icon->width; ++x) {
      uint32_t argb = icon->pixels[y * icon->width + x];
      guchar* p = pixels + y * stride + x * 4;
      p[0] = static_cast<guchar>((argb >> 16) & 0xFF);
      p[1] = static_cast<guchar>((argb >> 8) & 0xFF);
      p[2] = static_cast<guchar>(argb & 0xFF);
      p[3] = static_cast<guchar>((argb >> 24) & 0xFF);
    }
  }
  return pixbuf;
}

gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* desktop = static_cast<DesktopWindow*>(data);
  if (desktop->window != nullptr && desktop->window->surface != nullptr) {
    cairo_set_source_surface(cr, desktop->window->surface, 0, 0);
    cairo_paint(cr);
  }
  return TRUE;
}

void OnSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
  auto* desktop = static_cast<DesktopWindow*>(data);
  if (desktop->window != nullptr)
    PlatformClientResized(desktop->window, allocation->width, allocation->height);
}

void OnMenuItem(GtkMenuItem*, gpointer data) {
  auto* desktop = static_cast<DesktopWindow*>(g_object_get_data(G_OBJECT(data), "desktop-window"));
  UINT id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(data), "command"));
  if (desktop != nullptr && desktop->window != nullptr)
    PostMessage(desktop->window, WM_SYSCOMMAND, id, 0);
}

// The system menu's items, offered on a right-click.
void ShowSystemMenu(DesktopWindow* desktop, GdkEvent* event) {
  HMENU menu = GetSystemMenu(desktop->window, 0);
  if (menu == nullptr) return;
  if (desktop->menu != nullptr) gtk_widget_destroy(desktop->menu);
  desktop->menu = gtk_menu_new();
  gtk_menu_attach_to_widget(GTK_MENU(desktop->menu), desktop->area, nullptr);
  for (const MenuItem& item : menu->items) {
    GtkWidget* entry;
    if (item.flags & MF_SEPARATOR) {
      entry = gtk_separator_menu_item_new();
    } else {
      entry = gtk_menu_item_new_with_mnemonic(MenuLabel(item.text).c_str());
      gtk_widget_set_sensitive(entry, (item.flags & (MF_GRAYED | MF_DISABLED)) == 0);
      g_object_set_data(G_OBJECT(entry), "desktop-window", desktop);
      g_object_set_data(G_OBJECT(entry), "command", GUINT_TO_POINTER(item.id));
      g_signal_connect(entry, "activate", G_CALLBACK(OnMenuItem), entry);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(desktop->menu), entry);
  }
  gtk_widget_show_all(desktop->menu);
  gtk_menu_popup_at_pointer(GTK_MENU(desktop->menu), event);
}

gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_SECONDARY) {
    ShowSystemMenu(static_cast<DesktopWindow*>(data), reinterpret_cast<GdkEvent*>(event));
    return TRUE;
  }
  return FALSE;
}

// The close button is the system menu's Close command; whether the window
// closes is the window procedure's affair.
gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* desktop = static_cast<DesktopWindow*>(data);
  if (desktop->window != nullptr) PostMessage(desktop->window, WM_SYSCOMMAND, SC_CLOSE, 0);
  return TRUE;
}

// An icon is opened only when its window agrees (WM_QUERYOPEN); otherwise
// it goes back to being an icon.
gboolean OnWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  auto* desktop = static_cast<DesktopWindow*>(data);
  HWND window = desktop->window;
  if (window == nullptr || !(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
  bool iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (iconified) {
    window->iconic = true;
  } else if (window->iconic) {
    if (SendMessage(window, WM_QUERYOPEN, 0, 0) == 0) {
      gtk_window_iconify(GTK_WINDOW(widget));
    } else {
      window->iconic = false;
      InvalidateRect(window, nullptr, 1);
    }
  }
  return FALSE;
}

// Takes the keyboard focus once the window is on the screen, so that Return
// answers it even without a window manager to hand the focus over.
gboolean OnMapTakeFocus(GtkWidget* widget, GdkEvent*, gpointer) {
  if (GdkWindow* window = gtk_widget_get_window(widget)) gdk_window_focus(window, GDK_CURRENT_TIME);
  return FALSE;
}

struct FdWatch {
  bool fired = false;
};

gboolean OnFdReady(gint, GIOCondition, gpointer data) {
  static_cast<FdWatch*>(data)->fired = true;
  return G_SOURCE_REMOVE;
}

// The wake pipe (a signal arrived) during a message box: end the box.
gboolean OnWakeEndBox(gint, GIOCondition, gpointer box) {
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  return G_SOURCE_REMOVE;
}

// The wake pipe during a dialog: only wake the loop; the pump drains it.
gboolean OnWakeContinue(gint, GIOCondition, gpointer) { return G_SOURCE_CONTINUE; }

gboolean OnTimeout(gpointer data) {
  static_cast<FdWatch*>(data)->fired = true;
  return G_SOURCE_REMOVE;
}

bool Readable(int fd) {
  if (fd < 0) return false;
  pollfd entry = {fd, POLLIN, 0};
  return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Dialog units to pixels, by the system font.
int DialogX(int units) {
  return units * platform::FontMetrics(platform::GetStockObject(platform::SYSTEM_FONT)).aveCharWidth / 4;
}
int DialogY(int units) {
  return units * platform::FontMetrics(platform::GetStockObject(platform::SYSTEM_FONT)).height / 8;
}

int DefaultButton(const DialogTemplate& layout) {
  for (size_t i = 0; i < layout.itemCount; ++i)
    if (layout.items[i].kind == DialogItemKind::kButton && (layout.items[i].style & BS_DEFPUSHBUTTON))
      return layout.items[i].id;
  return IDOK;
}

void OnDialogButton(GtkButton*, gpointer data) {
  auto* dialog = static_cast<WindowObject*>(g_object_get_data(G_OBJECT(data), "dialog"));
  int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(data), "id"));
  SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(static_cast<UINT>(id)), 0);
}

gboolean OnDialogKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* dialog = static_cast<WindowObject*>(data);
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
    SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(DefaultButton(*dialog->dialogTemplate)), 0);
    return TRUE;
  }
  if (event->keyval == GDK_KEY_Escape) {
    SendMessage(dialog, WM_COMMAND, IDCANCEL, 0);
    return TRUE;
  }
  return FALSE;
}

gboolean OnDialogDelete(GtkWidget*, GdkEvent*, gpointer data) {
  SendMessage(static_cast<WindowObject*>(data), WM_COMMAND, IDCANCEL, 0);
  return TRUE;
}

class DesktopBackend final : public UiBackend {
 public:
  const char* name() const override { return "desktop"; }

  bool WaitForInput(int fd, int wakeFd, int timeoutMs) override {
    if (wakeFd >= 0) wakeFd_ = wakeFd;
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (Readable(fd)) return true;
    if (timeoutMs == 0 || Readable(wakeFd)) return false;
    FdWatch fdWatch, wakeWatch, timer;
    guint fdSource = fd >= 0 ? g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnFdReady, &fdWatch) : 0;
    guint wakeSource = wakeFd >= 0 ? g_unix_fd_add(wakeFd, G_IO_IN, OnFdReady, &wakeWatch) : 0;
    guint timerSource = timeoutMs > 0 ? g_timeout_add(static_cast<guint>(timeoutMs), OnTimeout, &timer) : 0;
    // Rounds of the main loop until something was handled. Adding the
    // sources wakes the loop once without anything to handle.
    while (!fdWatch.fired && !wakeWatch.fired && !timer.fired) {
      if (g_main_context_iteration(nullptr, TRUE)) break;
    }
    if (fdSource != 0 && !fdWatch.fired) g_source_remove(fdSource);
    if (wakeSource != 0 && !wakeWatch.fired) g_source_remove(wakeSource);
    if (timerSource != 0 && !timer.fired) g_source_remove(timerSource);
    return fdWatch.fired || Readable(fd);
  }

  void WindowCreated(WindowObject& window) override {
    if (window.parent != nullptr) return;
    auto* desktop = new DesktopWindow;
    desktop->window = &window;
    window.backendData = desktop;
    desktop->top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(desktop->top), AnsiToUtf8(window.title).c_str());
    gtk_window_move(GTK_WINDOW(desktop->top), window.x, window.y);
    gtk_window_set_default_size(GTK_WINDOW(desktop->top), std::max(window.clientWidth, 1),
                                std::max(window.clientHeight, 1));
    gtk_window_set_resizable(GTK_WINDOW(desktop->top), (window.style & WS_THICKFRAME) != 0);
    if (GdkPixbuf* icon = PixbufOfIcon(window.icon)) {
      gtk_window_set_icon(GTK_WINDOW(desktop->top), icon);
      g_object_unref(icon);
    }
    desktop->area = gtk_drawing_area_new();
    gtk_widget_add_events(desktop->area, GDK_BUTTON_PRESS_MASK);
    gtk_container_add(GTK_CONTAINER(desktop->top), desktop->area);
    g_signal_connect(desktop->area, "draw", G_CALLBACK(OnDraw), desktop);
    g_signal_connect(desktop->area, "size-allocate", G_CALLBACK(OnSizeAllocate), desktop);
    g_signal_connect(desktop->area, "button-press-event", G_CALLBACK(OnButtonPress), desktop);
    g_signal_connect(desktop->top, "delete-event", G_CALLBACK(OnDelete), desktop);
    g_signal_connect(desktop->top, "window-state-event", G_CALLBACK(OnWindowState), desktop);
  }

  void WindowDestroyed(WindowObject& window) override {
    DesktopWindow* desktop = DataOf(window);
    if (desktop == nullptr) return;
    desktop->window = nullptr;
    if (desktop->menu != nullptr) gtk_widget_destroy(desktop->menu);
    gtk_widget_destroy(desktop->top);
    window.backendData = nullptr;
    delete desktop;
  }

  void WindowShowStateChanged(WindowObject& window) override {
    DesktopWindow* desktop = DataOf(window);
    if (desktop == nullptr) return;
    GtkWindow* top = GTK_WINDOW(desktop->top);
    if (!window.visible) {
      gtk_widget_hide(desktop->top);
      return;
    }
    if (window.iconic) gtk_window_iconify(top);
    else gtk_window_deiconify(top);
    if (window.maximized) gtk_window_maximize(top);
    else gtk_window_unmaximize(top);
    gtk_widget_show_all(desktop->top);
  }

  void WindowTextChanged(WindowObject& window) override {
    if (DesktopWindow* desktop = DataOf(window))
      gtk_window_set_title(GTK_WINDOW(desktop->top), AnsiToUtf8(window.title).c_str());
  }

  void WindowPainted(WindowObject& window) override {
    if (DesktopWindow* desktop = DataOf(window)) gtk_widget_queue_draw(desktop->area);
  }

  int ShowMessageBox(WindowObject* owner, const std::string& text, const std::string& caption,
                     UINT style) override {
    GtkWindow* parent = nullptr;
    if (owner != nullptr && DataOf(*owner) != nullptr) parent = GTK_WINDOW(DataOf(*owner)->top);
    GtkMessageType type = GTK_MESSAGE_OTHER;
    const char* iconName = nullptr;
    switch (style & 0xF0) {
      case MB_ICONEXCLAMATION: type = GTK_MESSAGE_WARNING, iconName = "dialog-warning"; break;
      case MB_ICONHAND: type = GTK_MESSAGE_ERROR, iconName = "dialog-error"; break;
      case MB_ICONASTERISK: type = GTK_MESSAGE_INFO, iconName = "dialog-information"; break;
      default: break;
    }
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                            AnsiToUtf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(box), AnsiToUtf8(caption).c_str());
    if (iconName != nullptr) {
      // GTK 3 message dialogs show no image unless given one.
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      GtkWidget* image = gtk_image_new_from_icon_name(iconName, GTK_ICON_SIZE_DIALOG);
      gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box), image);
      gtk_widget_show(image);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
    g_signal_connect(box, "map-event", G_CALLBACK(OnMapTakeFocus), nullptr);
    // A program told to end (a signal) does not wait for the answer: the
    // box closes as if answered, and the close is handled after it.
    guint wake = wakeFd_ >= 0 ? g_unix_fd_add(wakeFd_, G_IO_IN, OnWakeEndBox, box) : 0;
    gtk_dialog_run(GTK_DIALOG(box));
    if (wake != 0 && g_main_context_find_source_by_id(nullptr, wake) != nullptr) g_source_remove(wake);
    gtk_widget_destroy(box);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    return IDOK;
  }

  void Beep(UINT) override { gdk_display_beep(gdk_display_get_default()); }

  void RunDialog(WindowObject& dialog) override {
    GtkWidget* top = DialogWindow(dialog);
    GtkWidget* defaultButton = PlaceDialogControls(dialog, top);
    g_signal_connect(top, "key-press-event", G_CALLBACK(OnDialogKey), &dialog);
    g_signal_connect(top, "delete-event", G_CALLBACK(OnDialogDelete), &dialog);
    g_signal_connect(top, "map-event", G_CALLBACK(OnMapTakeFocus), nullptr);
    gtk_widget_show_all(top);
    if (defaultButton != nullptr) {
      gtk_widget_set_can_default(defaultButton, TRUE);
      gtk_widget_grab_default(defaultButton);
      gtk_widget_grab_focus(defaultButton);
    }
    gtk_window_present(GTK_WINDOW(top));
    RunModalLoop(dialog);
    gtk_widget_destroy(top);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

 private:
  // The dialog's top-level window: modal, its caption (undecorated without
  // one), placed in dialog units from its owner's corner.
  static GtkWidget* DialogWindow(const WindowObject& dialog) {
    const DialogTemplate& layout = *dialog.dialogTemplate;
    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    bool captioned = layout.caption != nullptr && *layout.caption != '\0';
    gtk_window_set_decorated(GTK_WINDOW(top), captioned);
    if (captioned) gtk_window_set_title(GTK_WINDOW(top), AnsiToUtf8(layout.caption).c_str());
    gtk_window_set_modal(GTK_WINDOW(top), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(top), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(top), GDK_WINDOW_TYPE_HINT_DIALOG);
    int x = DialogX(layout.x), y = DialogY(layout.y);
    if (dialog.parent != nullptr && DataOf(*dialog.parent) != nullptr) {
      GtkWindow* owner = GTK_WINDOW(DataOf(*dialog.parent)->top);
      gtk_window_set_transient_for(GTK_WINDOW(top), owner);
      int ownerX = 0, ownerY = 0;
      gtk_window_get_position(owner, &ownerX, &ownerY);
      x += ownerX;
      y += ownerY;
    }
    gtk_window_move(GTK_WINDOW(top), x, y);
    return top;
  }

  // One control of the template: a label, an icon or a button that reports
  // its id to the dialog.
  static GtkWidget* DialogControl(const DialogItem& item, WindowObject& dialog) {
    GtkWidget* control = nullptr;
    switch (item.kind) {
      case DialogItemKind::kStatic:
        control = gtk_label_new(AnsiToUtf8(item.text ? item.text : "").c_str());
        gtk_label_set_xalign(GTK_LABEL(control), (item.style & SS_CENTER) ? 0.5f : 0.0f);
        gtk_widget_set_size_request(control, DialogX(item.cx), DialogY(item.cy));
        break;
      case DialogItemKind::kIcon: {
        GdkPixbuf* pixbuf = PixbufOfIcon(LoadIcon(PlatformInstance(), item.text));
        control = pixbuf ? gtk_image_new_from_pixbuf(pixbuf) : gtk_image_new();
        if (pixbuf) g_object_unref(pixbuf);
        break;
      }
      case DialogItemKind::kButton:
        control = gtk_button_new_with_label(AnsiToUtf8(item.text ? item.text : "").c_str());
        gtk_widget_set_size_request(control, DialogX(item.cx), DialogY(item.cy));
        g_object_set_data(G_OBJECT(control), "dialog", &dialog);
        g_object_set_data(G_OBJECT(control), "id", GINT_TO_POINTER(item.id));
        g_signal_connect(control, "clicked", G_CALLBACK(OnDialogButton), control);
        break;
    }
    return control;
  }

  // The dialog frame in `top`, then the controls at their places; the
  // default push button, or null.
  static GtkWidget* PlaceDialogControls(WindowObject& dialog, GtkWidget* top) {
    const DialogTemplate& layout = *dialog.dialogTemplate;
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_OUT);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, DialogX(layout.cx), DialogY(layout.cy));
    gtk_container_add(GTK_CONTAINER(frame), fixed);
    gtk_container_add(GTK_CONTAINER(top), frame);
    GtkWidget* defaultButton = nullptr;
    for (size_t i = 0; i < layout.itemCount; ++i) {
      const DialogItem& item = layout.items[i];
      GtkWidget* control = DialogControl(item, dialog);
      if (item.kind == DialogItemKind::kButton && (item.style & BS_DEFPUSHBUTTON)) defaultButton = control;
      gtk_fixed_put(GTK_FIXED(fixed), control, DialogX(item.x), DialogY(item.y));
    }
    return defaultButton;
  }

  // The modal loop: the program's other windows keep their messages (and
  // their paints) flowing; a quit request ends the dialog. A signal wakes
  // the loop, so its close reaches the program's window.
  void RunModalLoop(WindowObject& dialog) {
    guint wake = wakeFd_ >= 0 ? g_unix_fd_add(wakeFd_, G_IO_IN, OnWakeContinue, nullptr) : 0;
    while (!dialog.dialogEnded) {
      MSG message;
      bool quit = false;
      while (!dialog.dialogEnded && PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
          PostQuitMessage(static_cast<int>(message.wParam));
          quit = true;
          break;
        }
        DispatchMessage(&message);
      }
      if (quit) {
        dialog.dialogEnded = true;
        dialog.dialogResult = IDCANCEL;
        break;
      }
      if (!dialog.dialogEnded) g_main_context_iteration(nullptr, TRUE);
    }
    if (wake != 0) g_source_remove(wake);
  }

  int wakeFd_ = -1;  // the window services' wake pipe, known from the first wait
};

}  // namespace

}  // namespace platform

// The module's entry point (ui_desktop_module.cc loads it): a new desktop
// backend, or null when no display can be opened.
extern "C" [[gnu::visibility("default")]] platform::UiBackend* PlatformCreateDesktopBackend() {
  // Number texts are read and written in the C locale everywhere.
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return new platform::DesktopBackend();
}
