// The window's layers in a real window: the notice bar's replace-at-once and one-timer rules
// on a hand-driven clock, which modals a scrim click or Escape closes, where the focus goes,
// what accessibility tools see, and the sheet's height.
#include "appcore/platform/ui/window_layers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "tests/support/loop_harness.h"
#include "tests/support/modal_clicks.h"
#include "tests/support/synthetic_keys.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// The scrims of the open modals, bottom to top.
std::vector<Gtk::Widget*> scrims(WindowLayers& layers) {
  std::vector<Gtk::Widget*> found;
  for (auto* child : layers.get_children()) {
    if (child->get_visible() && child->get_style_context()->has_class("velmora-scrim")) {
      found.push_back(child);
    }
  }
  return found;
}

class WindowLayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<ManualClock>();
    layers_ = std::make_unique<WindowLayers>(clock_);
    pageButton_.set_label("Page button");
    page_.pack_start(pageButton_, Gtk::PACK_SHRINK);
    page_.pack_start(secondPageButton_, Gtk::PACK_SHRINK);
    layers_->setContent(page_);
    window_.set_default_size(800, 600);
    window_.add(*layers_);
    window_.show_all();
    test::runLoopUntil([&] { return window_.get_mapped() && layers_->get_allocated_height() > 1; });
    pageButton_.grab_focus();
  }
  void TearDown() override {
    window_.remove();
    layers_.reset();
  }

  // A dialog body: a text field and a button.
  Gtk::Box& dialogBody(const std::string& tag) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    auto* entry = Gtk::make_managed<Gtk::Entry>();
    entry->set_name(tag + "-entry");
    auto* ok = Gtk::make_managed<Gtk::Button>("OK");
    ok->set_name(tag + "-ok");
    box->pack_start(*entry);
    box->pack_start(*ok);
    return *box;
  }

  // Shows a modal and waits for its first layout, as a person would see it before acting.
  std::shared_ptr<ModalHandle> show(Gtk::Widget& body, ModalOptions options) {
    auto modal = layers_->showModal(body, std::move(options));
    Gtk::Widget* card = body.get_parent();
    test::runLoopUntil([&] { return card->get_allocated_width() > 1 && card->get_mapped(); });
    return modal;
  }

  std::string focusName() {
    auto* focus = window_.get_focus();
    return focus ? std::string(focus->get_name()) : std::string("(none)");
  }

  Gtk::Box& noticeSlot() {
    for (auto* child : layers_->get_children()) {
      if (child->get_style_context()->has_class("velmora-notice-slot")) {
        return dynamic_cast<Gtk::Box&>(*child);
      }
    }
    throw std::runtime_error("no notice slot");
  }

  // Bars removed at once are hidden; a closing one stays visible while it slides away.
  int visibleNoticeBars() {
    int n = 0;
    for (auto* bar : noticeSlot().get_children()) n += bar->get_visible() ? 1 : 0;
    return n;
  }

  std::shared_ptr<ManualClock> clock_;
  Gtk::Window window_;
  std::unique_ptr<WindowLayers> layers_;
  Gtk::Box page_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Button pageButton_;
  Gtk::Button secondPageButton_{"Other"};
};

TEST_F(WindowLayersTest, NoticeStaysForItsTimeAndActionClosesIt) {
  int contacted = 0;
  layers_->showNotice("Server not found", "contact us", [&] { ++contacted; });
  EXPECT_EQ(layers_->noticeText(), "Server not found");
  clock_->advance(4999ms);
  EXPECT_EQ(layers_->noticeText(), "Server not found");
  clock_->advance(1ms);
  EXPECT_EQ(layers_->noticeText(), "");
  // The closing animation ends by removing the bar.
  test::runLoopUntil([&] { return visibleNoticeBars() == 0; });

  layers_->showNotice("Server not found", "contact us", [&] { ++contacted; });
  Gtk::Button* action = nullptr;
  for (auto* bar : noticeSlot().get_children()) {
    if (!bar->get_visible()) continue;
    auto* row = dynamic_cast<Gtk::Box*>(dynamic_cast<Gtk::Revealer*>(bar)->get_child());
    for (auto* w : row->get_children()) {
      if (auto* b = dynamic_cast<Gtk::Button*>(w)) action = b;
    }
  }
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->get_label(), "contact us");
  action->clicked();
  EXPECT_EQ(contacted, 1);
  EXPECT_EQ(layers_->noticeText(), "");
}

TEST_F(WindowLayersTest, SecondNoticeReplacesAtOnceAndTheFirstTimerClosesIt) {
  layers_->showNotice("Your server is not ready yet", "contact us", [] {});
  clock_->advance(3s);
  layers_->showNotice("Server not found", "contact us", [] {});
  // Replaced at once: the first bar is gone without waiting for an animation.
  EXPECT_EQ(layers_->noticeText(), "Server not found");
  EXPECT_EQ(visibleNoticeBars(), 1);
  clock_->advance(1999ms);
  EXPECT_EQ(layers_->noticeText(), "Server not found");
  clock_->advance(1ms);  // 5 s after the first bar
  EXPECT_EQ(layers_->noticeText(), "");
  // The second bar's own timer later finds nothing to close, and there is no third timer.
  clock_->advance(3s);
  EXPECT_EQ(layers_->noticeText(), "");
  EXPECT_EQ(clock_->pending(), 0u);

  // A later bar is not touched by the spent timers.
  layers_->showNotice("Third", "", {});
  clock_->advance(4s);
  EXPECT_EQ(layers_->noticeText(), "Third");
}

TEST_F(WindowLayersTest, ScrimClickAndEscapeCloseOnlyDismissibleModals) {
  auto alert = show(dialogBody("alert"), {"Your version is outdated", false});
  auto error = show(dialogBody("error"), {"Error", true});
  ASSERT_EQ(scrims(*layers_).size(), 2u);
  auto closedTask = error->closed();
  EXPECT_FALSE(closedTask.isDone());

  // A click on the card itself closes nothing.
  Gtk::Widget& card = *error->content().get_parent();
  Gtk::Allocation inCard = card.get_allocation();
  test::clickAt(*scrims(*layers_).back(), inCard.get_x() + 2, inCard.get_y() + 2);
  EXPECT_TRUE(error->isOpen());

  test::clickAt(*scrims(*layers_).back(), 3, 3);
  EXPECT_FALSE(error->isOpen());
  EXPECT_TRUE(closedTask.isDone());
  EXPECT_TRUE(alert->isOpen());
  EXPECT_EQ(layers_->modalCount(), 1u);

  // The alert ignores both ways out, and the page under it gets no click.
  int pageClicks = 0;
  pageButton_.signal_clicked().connect([&] { ++pageClicks; });
  test::runLoopUntil([&] { return scrims(*layers_).size() == 1; });
  test::clickAt(*scrims(*layers_).back(), 3, 3);
  test::pressKey(window_, GDK_KEY_Escape);
  EXPECT_TRUE(alert->isOpen());
  EXPECT_EQ(pageClicks, 0);

  // Escape closes the top dismissible one only.
  auto first = show(dialogBody("first"), {"Menu", true});
  auto second = show(dialogBody("second"), {"Sign in", true});
  test::pressKey(window_, GDK_KEY_Escape);
  EXPECT_FALSE(second->isOpen());
  EXPECT_TRUE(first->isOpen());
  test::pressKey(window_, GDK_KEY_Escape);
  EXPECT_FALSE(first->isOpen());
  EXPECT_TRUE(alert->isOpen());
  alert->close();
  EXPECT_EQ(layers_->modalCount(), 0u);
  test::runLoopUntil([&] { return scrims(*layers_).empty(); });
}

TEST_F(WindowLayersTest, FocusMovesIntoTheModalStaysThereAndReturns) {
  ASSERT_EQ(window_.get_focus(), &pageButton_);
  auto outer = show(dialogBody("outer"), {"Sign in", true});
  EXPECT_EQ(focusName(), "outer-entry");

  // Tab and Shift+Tab cycle inside the dialog; the page is out of reach.  Focus moves as in
  // the window the user types into (another test program's window may hold the X focus).
  test::makeActive(window_);
  std::set<std::string> seen;
  for (int i = 0; i < 6; ++i) {
    window_.child_focus(Gtk::DIR_TAB_FORWARD);
    seen.insert(focusName());
    window_.child_focus(Gtk::DIR_TAB_BACKWARD);
    seen.insert(focusName());
    window_.child_focus(Gtk::DIR_TAB_FORWARD);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"outer-entry", "outer-ok"}));

  window_.child_focus(Gtk::DIR_TAB_FORWARD);
  std::string before = focusName();
  auto inner = show(dialogBody("inner"), {"Enter sudo password", true});
  EXPECT_EQ(focusName(), "inner-entry");
  inner->close();
  EXPECT_EQ(focusName(), before);
  outer->close();
  EXPECT_EQ(window_.get_focus(), &pageButton_);

  // A modal without any focusable widget still takes the focus, so Escape reaches it.
  auto* text = Gtk::make_managed<Gtk::Label>("Purchased");
  auto plain = show(*text, {"Purchase status", true});
  EXPECT_NE(window_.get_focus(), &pageButton_);
  test::pressKey(window_, GDK_KEY_Escape);
  EXPECT_FALSE(plain->isOpen());
  EXPECT_EQ(window_.get_focus(), &pageButton_);
}

TEST_F(WindowLayersTest, ModalIsADialogNamedByItsTitle) {
  auto modal = show(dialogBody("a11y"), {"An update is available", true});
  Gtk::Widget* card = modal->content().get_parent();
  ASSERT_NE(card, nullptr);
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(card->gobj()));
  EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_DIALOG);
  EXPECT_STREQ(atk_object_get_name(accessible), "An update is available");
  // The accessible tree reaches the dialog's fields through it.
  EXPECT_EQ(atk_object_get_n_accessible_children(accessible), 1);
}

TEST_F(WindowLayersTest, SheetRisesFromTheBottomEdgeAtItsHeightFraction) {
  ModalOptions options{"Menu", true, ModalOptions::Placement::bottomSheet, 0.4};
  auto sheet = show(dialogBody("sheet"), options);
  Gtk::Widget* card = sheet->content().get_parent();
  const int height = layers_->get_allocated_height();
  auto settledAt = [&](double fraction) {
    Gtk::Allocation a = card->get_allocation();
    int want = static_cast<int>(std::lround(fraction * height));
    return a.get_height() == want && a.get_y() == height - want;
  };
  test::runLoopUntil([&] { return settledAt(0.4); });
  EXPECT_LE(card->get_allocated_width(), 640);

  sheet->setHeightFraction(0.7);
  EXPECT_DOUBLE_EQ(sheet->heightFraction(), 0.7);
  test::runLoopUntil([&] { return settledAt(0.7); });
  sheet->setHeightFraction(3);
  EXPECT_DOUBLE_EQ(sheet->heightFraction(), 1.0);
}

}  // namespace
}  // namespace velmora
