// A weak reference to the engine view, for components that act on the view's window: the
// view may be destroyed while its channels still hold their handlers.
#pragma once

#include <gtk/gtk.h>

#include <memory>

namespace velmora::plugins {

class ViewRef {
 public:
  explicit ViewRef(GtkWidget* view) : ref_(std::make_shared<Ref>(view)) {}

  // A strong reference for the time of one call, or nullptr once the view is gone.
  std::unique_ptr<GtkWidget, void (*)(GtkWidget*)> lock() const {
    auto* widget = static_cast<GtkWidget*>(g_weak_ref_get(&ref_->weak));
    return {widget, [](GtkWidget* w) {
              if (w != nullptr) g_object_unref(w);
            }};
  }

 private:
  struct Ref {
    explicit Ref(GtkWidget* view) { g_weak_ref_init(&weak, view); }
    ~Ref() { g_weak_ref_clear(&weak); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    GWeakRef weak;
  };
  std::shared_ptr<Ref> ref_;
};

}  // namespace velmora::plugins
