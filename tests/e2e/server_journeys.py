# Server journeys: the choose-server list (its pages, a page that fails and "Try again", a free
# server, a sign-in-only one while signed out, a refusal with its "Support" notice, the search),
# and buying a premium server (closed with "OK" or with Escape).
from harness.actions import press_key
from harness.journey import Journey

SECOND_EMAIL = "second@velmora.test"  # the sandbox's seeded account with a balance of 0
SECOND_PASSWORD = "secret-pass-2"


class ServerJourneys(Journey):
    def server(self, server_id):
        return next(s for s in self.sandbox.servers() if s["id"] == server_id)

    def open_list(self):
        """From the main screen's card to the list; gives the list's accessible."""
        current = self.sandbox.default_server()
        card = self.see("push button", lambda name: current["country"] in name
                        and f"{current['ping']}ms" in name)
        # From here on every page request is the list's own.
        self.sandbox.clear_requests()
        self.app.click(card)
        self.see("label", "Choose server(24)")
        return self.see("table", "Servers")

    def row(self, server):
        return self.see("table cell", lambda name: name.startswith(
            f"{server['country']}, {server['ip']}, {server['ping']} ms"))

    def page_queries(self):
        return [r["query"] for r in self.requests_to("/api/v1/servers")]

    def test_browse_and_choose_a_free_server(self):
        self.start_sandbox()
        self.start_app()
        servers = self.open_list()
        self.shot("choose-server")
        self.assertEqual(self.page_queries(), ["page=1&search="])
        # The end key moves to the last row; each move near the end asks for the next page.
        servers.queryComponent().grabFocus()
        for page in (2, 3):
            self.app.wait_until(f"page {page}", lambda: (press_key("End") or True) and
                                f"page={page}&search=" in self.page_queries(), interval_ms=400)
        last = self.server(24)
        self.row(last)
        self.shot("choose-server-end")
        free = self.server(2)  # Netherlands: neither sign-in-only nor premium
        press_key("Home")
        self.app.click(self.row(free))
        self.see("push button", lambda name: free["country"] in name and f"{free['ping']}ms" in name)
        self.assertFalse(self.app.shows("label", "Choose server(24)"))
        self.shot("main-with-chosen-server")

    def test_failed_page_and_try_again(self):
        sandbox = self.start_sandbox()
        self.start_app()
        servers = self.open_list()
        sandbox.script("POST", "/api/v1/servers", status=503, body={"message": "maintenance"},
                       query={"page": "2"})
        servers.queryComponent().grabFocus()
        self.app.wait_until("page 2 asked for", lambda: (press_key("End") or True) and
                            "page=2&search=" in self.page_queries(), interval_ms=400)
        self.see("label", "Could not load more servers.")
        self.see("label", lambda name: name.startswith("Error: ") and "503" in name)
        retry = self.see("push button", "Try again")
        first_page = self.server(1)
        self.row(first_page)  # the rows loaded before stay
        self.shot("page-failed")
        self.app.click(retry)
        self.app.wait_gone("push button", "Try again")
        self.row(self.server(20))  # the page that failed, now in the list
        # On to the last page with the mouse wheel, as a person scrolls.
        self.app.wait_until("page 3", lambda: (self.app.scroll_down(servers) or True) and
                            "page=3&search=" in self.page_queries(), interval_ms=400)
        self.row(self.server(24))
        self.assertEqual(self.page_queries(), ["page=1&search=", "page=2&search=",
                                               "page=2&search=", "page=3&search="])
        def server_rows():
            return [c.name for c in self.app.find_all("table cell")
                    if c.name and c.name != "Loading more servers"]
        self.app.wait_until("all 24 servers listed", lambda: len(server_rows()) == 24)
        self.assertEqual(len(set(server_rows())), 24, server_rows())
        self.shot("all-rows")

    def test_sign_in_only_server_while_signed_out(self):
        self.start_sandbox()
        self.start_app()
        self.open_list()
        self.app.click(self.row(self.server(4)))  # Finland, sign-in-only
        self.see("dialog", "Sign in")
        self.shot("sign-in-for-server")

    def test_refusal_with_support(self):
        sandbox = self.start_sandbox()
        self.start_app()
        self.sign_in_as_demo()
        sandbox.script("GET", "/api/v2/servers/check/access/4", status=403,
                       body={"message": "This server is being serviced."})
        self.open_list()
        self.app.click(self.row(self.server(4)))
        self.see("label", "This server is being serviced.")
        self.shot("refusal-notice")
        self.app.click(self.see("push button", "Support"))
        self.wait_opened(self.config["maker_site_url"] + "/contacts")

    def test_search_and_escape(self):
        sandbox = self.start_sandbox()
        self.start_app()
        self.open_list()
        sandbox.clear_requests()
        search = self.see("text", "Search")
        self.app.type_into(search, "japan")
        self.see("label", "Choose server(2)")
        self.assertEqual(self.page_queries(), ["page=1&search=japan"])
        self.app.wait_until("only Japan listed", lambda: all(
            c.name.startswith("Japan") for c in self.app.find_all("table cell") if c.name))
        self.shot("search")
        search.queryComponent().grabFocus()
        press_key("Escape")
        self.see("label", "Choose server(24)")
        self.row(self.server(1))
        self.shot("search-cleared")

    def buy(self, server_id, email=None, password=None):
        sandbox = self.start_sandbox()
        self.start_app()
        if email:
            self.sign_in(email, password)
            self.app.wait_gone("dialog", "Sign in")
        else:
            self.sign_in_as_demo()
        self.open_list()
        premium = self.server(server_id)
        self.app.click(self.row(premium))  # premium, not bought: 402
        self.see("label", "Buying a Server")
        self.see("label", f"You want to buy a server: {premium['country']}({premium['ip']})")
        return sandbox, premium

    def test_buy_a_premium_server(self):
        sandbox, premium = self.buy(5)  # Sweden, 6 stars an hour
        self.see("label", "500")
        amount = self.see("text", "Hour(s)")
        self.app.type_into(amount, "2")
        units = self.see("combo box", "Period unit")
        self.app.click(units)
        self.app.click(self.see("menu item", "Day(s)"))
        self.see("label", str(2 * 24 * premium["hourPriceInCoins"]))
        self.shot("buy-two-days")
        self.app.click(self.see("push button", "CONFIRM"))
        dialog = self.see("dialog", "Purchase status")
        self.shot("purchase-status")
        self.app.click(self.see("push button", "OK", within=dialog))
        self.see("push button", lambda name: premium["country"] in name
                 and f"{premium['ping']}ms" in name)
        self.assertFalse(self.app.shows("label", "Buying a Server"))
        buys = self.requests_to(f"/api/v1/servers/{premium['id']}/buy")
        self.assertEqual([b["body"] for b in buys], ["hours=48"])
        self.shot("main-with-bought-server")

    def test_escape_on_the_purchase_status(self):
        sandbox, premium = self.buy(5)  # Sweden, 6 stars an hour
        self.app.click(self.see("push button", "CONFIRM"))
        dialog = self.see("dialog", "Purchase status")
        self.shot("purchase-status")
        self.see("push button", "OK", within=dialog)
        press_key("Escape")
        self.app.wait_gone("dialog", "Purchase status")
        self.see("push button", lambda name: premium["country"] in name
                 and f"{premium['ping']}ms" in name)
        self.assertFalse(self.app.shows("label", "Buying a Server"))
        buys = self.requests_to(f"/api/v1/servers/{premium['id']}/buy")
        self.assertEqual([b["body"] for b in buys], ["hours=1"])
        self.shot("main-with-bought-server")

    def test_balance_too_low(self):
        self.buy(5, SECOND_EMAIL, SECOND_PASSWORD)
        self.see("label", "0")
        self.app.click(self.see("push button", "CONFIRM"))
        self.see("label", lambda name: name.startswith("Not enough stars"))
        self.see("push button", "CONFIRM")
        self.shot("balance-too-low")
