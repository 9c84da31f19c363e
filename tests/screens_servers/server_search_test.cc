// The search entry of the choose-server screen: the service is asked 300 ms after the last
// key, a newer search cancels the older request, the matches come without the current
// server, and Escape (or an empty text) brings the catalogue back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "appcore/presentation/screen/choose_server/choose_server_screen.h"
#include "tests/screens_servers/server_screens_fixture.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;
using ServerSearchTest = ServerScreensTest;

std::vector<std::string> countries(ChooseServerScreen& screen) {
  std::vector<std::string> out;
  for (size_t i = 0; i < screen.rowCount(); ++i) {
    out.push_back(screen.rowAt(static_cast<int>(i)).server->country);
  }
  return out;
}

void type(ChooseServerScreen& screen, const std::string& text) {
  screen.searchEntry().set_text(text);
}

TEST_F(ServerSearchTest, TypingAsksTheServiceOnceTheKeysRestAndShowsOnlyTheMatches) {
  makeCurrent(1);  // Germany heads the catalogue, and must not join the matches
  auto& screen = openChooseServer();
  ASSERT_EQ(screen.rowAt(0).server->id, 1);
  sandbox_->clearRequests();

  type(screen, "j");
  clock->advance(200ms);
  type(screen, "ja");
  clock->advance(299ms);
  idle(100);
  EXPECT_TRUE(pageQueries().empty()) << "nothing before 300 ms of quiet";
  clock->advance(1ms);
  waitFor([&] { return screen.bodyName() == "list" && screen.rowCount() == 2; }, "matches");
  EXPECT_EQ(pageQueries(), (std::vector<std::string>{"page=1&search=ja"}));
  EXPECT_EQ(countries(screen), (std::vector<std::string>{"Japan", "Japan"}));
  EXPECT_EQ(screen.title().get_text(), "Choose server(2)");

  // Escape clears the text and shows the catalogue as before, current server first, without
  // asking the service.
  sandbox_->clearRequests();
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(screen.get_window()->gobj()));
  event->key.keyval = GDK_KEY_Escape;
  event->key.send_event = TRUE;
  gdk_event_set_device(
      event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(screen.gobj()), event);
  gdk_event_free(event);
  EXPECT_EQ(screen.searchEntry().get_text(), "");
  EXPECT_EQ(screen.title().get_text(), "Choose server(24)");
  EXPECT_EQ(screen.rowAt(0).server->id, 1);
  EXPECT_EQ(screen.rowCount(), 10u);
  idle(100);
  EXPECT_TRUE(pageQueries().empty());
}

TEST_F(ServerSearchTest, ANewerSearchCancelsTheOlderRequest) {
  auto& screen = openChooseServer();
  sandbox_->clearRequests();
  // The first search's answer is held back; the second is answered at once.
  sandbox_->script(
      {.method = "POST", .path = "/api/v1/servers", .status = std::nullopt, .delayMs = 800});
  type(screen, "japan");
  clock->advance(300ms);
  waitFor([&] { return pageQueries().size() == 1; }, "the first search request");
  type(screen, "france");
  clock->advance(300ms);
  waitFor([&] { return screen.bodyName() == "list" && screen.rowCount() == 2; }, "France");
  idle(1000);  // the held-back answer would have come by now
  EXPECT_EQ(countries(screen), (std::vector<std::string>{"France", "France"}));
  EXPECT_EQ(pageQueries(),
            (std::vector<std::string>{"page=1&search=japan", "page=1&search=france"}));
}

TEST_F(ServerSearchTest, MatchesArePagedAndAnEmptyResultSaysSo) {
  auto& screen = openChooseServer();
  type(screen, "a");  // most countries have an "a"
  clock->advance(300ms);
  waitFor([&] { return screen.bodyName() == "list" && screen.title().get_text() != "Loading..."; },
          "matches");
  const std::string title = screen.title().get_text();
  EXPECT_EQ(screen.rowCount(), 10u);
  EXPECT_TRUE(screen.rowAt(-1).endSpinner);
  scrollToEnd(screen);
  waitFor([&] { return screen.rowCount() > 10; }, "the matches' page 2");
  EXPECT_EQ(pageQueries().back(), "page=2&search=a");
  EXPECT_EQ(screen.title().get_text(), title);

  // The text travels as one query value, whatever it holds.
  type(screen, "atlantis&page=2");
  clock->advance(300ms);
  waitFor([&] { return screen.title().get_text() == "Choose server(0)"; }, "no matches");
  EXPECT_EQ(pageQueries().back(), "page=1&search=atlantis%26page%3D2");
  EXPECT_EQ(screen.rowCount(), 0u);
  EXPECT_FALSE(screen.rowAt(-1).endSpinner);
}

}  // namespace
}  // namespace velmora::test
