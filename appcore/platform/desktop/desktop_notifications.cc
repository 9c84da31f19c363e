// GNotification and GtkApplication glue.
#include "appcore/platform/desktop/desktop_notifications.h"

#include <gtk/gtk.h>

namespace velmora {

void sendDesktopNotification(const std::string& id, const DesktopNotice& notice,
                             const std::string& iconName) {
  GApplication* app = g_application_get_default();
  // With no default application, or before it is registered, the notice is dropped without any
  // report.
  if (app == nullptr || !g_application_get_is_registered(app)) return;
  GNotification* notification = g_notification_new(notice.title.c_str());
  if (!notice.body.empty()) g_notification_set_body(notification, notice.body.c_str());
  // An empty icon name sets no icon; our reference to the themed icon is released once the
  // notification has taken its own.
  if (!iconName.empty()) {
    GIcon* icon = g_themed_icon_new(iconName.c_str());
    g_notification_set_icon(notification, icon);
    g_object_unref(icon);
  }
  g_application_send_notification(app, id.c_str(), notification);
  g_object_unref(notification);
}

bool applicationWindowActive() {
  GApplication* app = g_application_get_default();
  // The type check keeps a plain GApplication away from the GTK casts; the first active window
  // found ends the search.
  if (app == nullptr || !GTK_IS_APPLICATION(app)) return false;
  for (GList* w = gtk_application_get_windows(GTK_APPLICATION(app)); w != nullptr; w = w->next) {
    if (gtk_window_is_active(GTK_WINDOW(w->data))) return true;
  }
  return false;
}

}  // namespace velmora
