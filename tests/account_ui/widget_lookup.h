// Finding widgets in a window the way a user or an accessibility tool would: by label,
// accessible name or style class.  Lookups walk every child, internal ones included.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

namespace velmora::test {

inline void forEachWidget(Gtk::Widget& root, const std::function<void(Gtk::Widget&)>& visit) {
  visit(root);
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    std::vector<Gtk::Widget*> children;
    gtk_container_forall(
        container->gobj(),
        [](GtkWidget* child, gpointer list) {
          static_cast<std::vector<Gtk::Widget*>*>(list)->push_back(Glib::wrap(child));
        },
        &children);
    for (Gtk::Widget* child : children) forEachWidget(*child, visit);
  }
}

template <typename W>
std::vector<W*> findAll(Gtk::Widget& root, const std::function<bool(W&)>& match = {}) {
  std::vector<W*> found;
  forEachWidget(root, [&](Gtk::Widget& w) {
    if (auto* typed = dynamic_cast<W*>(&w); typed != nullptr && (!match || match(*typed))) {
      found.push_back(typed);
    }
  });
  return found;
}

inline std::string accessibleName(Gtk::Widget& widget) {
  return widget.get_accessible() ? widget.get_accessible()->get_name() : "";
}

// The button a person would call `name`: by its label or its accessible name.
inline Gtk::Button* findButton(Gtk::Widget& root, const std::string& name) {
  auto found = findAll<Gtk::Button>(
      root, [&](Gtk::Button& b) { return b.get_label() == name || accessibleName(b) == name; });
  return found.empty() ? nullptr : found.front();
}

inline Gtk::Entry* findEntry(Gtk::Widget& root, const std::string& name) {
  auto found = findAll<Gtk::Entry>(root, [&](Gtk::Entry& e) { return accessibleName(e) == name; });
  return found.empty() ? nullptr : found.front();
}

// The texts of the visible labels that carry the style class.
inline std::vector<std::string> labelTexts(Gtk::Widget& root, const std::string& cssClass) {
  std::vector<std::string> texts;
  for (auto* label : findAll<Gtk::Label>(root, [&](Gtk::Label& l) {
         return l.get_visible() && l.get_style_context()->has_class(cssClass);
       })) {
    texts.push_back(label->get_text());
  }
  return texts;
}

inline bool containsLabel(Gtk::Widget& root, const std::string& fragment) {
  return !findAll<Gtk::Label>(root, [&](Gtk::Label& l) {
            return l.get_text().find(fragment) != Glib::ustring::npos;
          }).empty();
}

}  // namespace velmora::test
