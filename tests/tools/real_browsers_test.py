#!/usr/bin/env python3
"""Internet CleanUp against profiles written by the real browsers.

Debian's Chromium and Firefox ESR, headless, make profiles from pages served
on 127.0.0.1 (typed addresses, followed links, a submitted form, a download,
bookmarks, cookies; in Firefox also a keyword and a saved login): one closed
cleanly, one killed mid-session. The profiles are laid out in the Windows
folders of the Wine prefix this runs in (Chrome's and Edge's "User Data",
Firefox's profiles.ini with roaming and local folders), each box of the page
is run alone and all five together through `Kestralix.exe /internet`, and each
profile is then reopened with its browser. Checked: files outside what the
box may touch are byte for byte as they were, kept data is there, erased data
stays gone, and nothing was rebuilt (schema versions kept, row ids continue).

Usage: real_browsers_test.py <Kestralix.exe> <clean_page_driver.exe>
Exit 77 (skipped) when neither browser can be had.
"""
import concurrent.futures
import hashlib
import http.server
import json
import os
import shutil
import signal
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

SKIP = 77
ITEMS = ("typed addresses", "visited links", "cache", "form data", "history")
CASES = [[0], [1], [2], [3], [4], [0, 1, 2, 3, 4]]
FORM_VALUE = "kx-form-value-7391"
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
        print("FAIL: " + text, flush=True)


def wait_for(condition, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise RuntimeError("timed out waiting for " + what)


# ---------------------------------------------------------------- the pages

def png(rgb):
    """A 16x16 one-colour PNG, the pages' icon."""
    raw = b"".join(b"\0" + bytes(rgb) * 16 for _ in range(16))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class Pages(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, body, kind="text/html", headers=()):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "max-age=86400")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?")[0]
        if path.startswith("/icon/"):
            return self.send(png((0x20, 0x80, len(path) * 7 % 256)), "image/png")
        if path == "/download":
            return self.send(b"a downloaded file\n", "application/octet-stream",
                             [("Content-Disposition", "attachment; filename=kx-download.txt")])
        name = path.strip("/").replace("/", "-") or "root"
        headers = []
        if path == "/cookie":
            headers.append(("Set-Cookie", "kxcookie=kept; Max-Age=31536000; Path=/"))
        body = ("<!doctype html><html><head><title>%s</title>"
                "<link rel=icon href='/icon/%s.png'></head><body><h1>%s</h1>"
                "<a id=next href='%s-linked'>next</a> <a id=dl href='/download'>download</a>"
                "<form id=f action='/visited/submitted' method=get>"
                "<input id=q name=kxfield autocomplete=on><input type=submit id=go></form>"
                "</body></html>") % (name, name, name, path.rstrip("/"))
        self.send(body.encode(), headers=headers)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, address):
        # A browser that closes or is killed drops its connections mid-answer.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, address)


def serve():
    server = Server(("127.0.0.1", 0), Pages)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d" % server.server_address[1]


def page_is(browser, url, where, state):
    """True when the browser shows `url`, loaded. A page asked while it is being replaced answers with an error
    (its document goes away under the question): not there yet."""
    try:
        return browser.script(where) == url and browser.script(state) == "complete"
    except RuntimeError as error:
        if any(text in str(error) for text in ("navigated or closed", "context was destroyed", "unloaded",
                                                "no such window", "discarded")):
            return False
        raise


# ---------------------------------------------------------------- Chromium

class BrowserProcess:
    """A browser started in a session of its own: killed with everything it started when a test step fails."""

    def __enter__(self):
        return self

    def __exit__(self, *failure):
        if self.process.poll() is None:
            self.kill_all()

    def kill_all(self):
        os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait(30)


class Chromium(BrowserProcess):
    """Chromium headless, driven over its DevTools pipe (file descriptors 3 and 4)."""

    def __init__(self, binary, user_data, url="about:blank", download=None):
        to_browser = os.pipe()
        from_browser = os.pipe()
        self.log = open(user_data + ".log", "ab")
        # The browser reads commands on descriptor 3 and answers on 4; a shell
        # puts the pipes' ends there (no preexec_fn: profiles are made in threads).
        self.process = subprocess.Popen(
            ["bash", "-c", 'exec "$0" "$@" 3<&%d 4>&%d' % (to_browser[0], from_browser[1]), binary, "--headless",
             "--remote-debugging-pipe", "--user-data-dir=" + user_data, "--no-first-run",
             "--no-default-browser-check", "--password-store=basic", "--no-sandbox", "--disable-sync",
             "--disable-background-networking", "--disable-component-update", url],
            pass_fds=(to_browser[0], from_browser[1]), start_new_session=True, stdout=self.log, stderr=self.log)
        os.close(to_browser[0])
        os.close(from_browser[1])
        self.out, self.inp = to_browser[1], from_browser[0]
        self.buffer = b""
        self.next = 0
        self.events = []
        targets = self.call("Target.getTargets")["targetInfos"]
        page = [t for t in targets if t["type"] == "page"]
        target = page[0]["targetId"] if page else self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        if download:
            self.call("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": download,
                                                      "eventsEnabled": True})

    def call(self, method, params=None, session=None):
        self.next += 1
        message = {"id": self.next, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.out, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                data = os.read(self.inp, 1 << 16)
                if not data:
                    raise RuntimeError("Chromium closed its pipe during " + method)
                self.buffer += data
            raw, self.buffer = self.buffer.split(b"\0", 1)
            answer = json.loads(raw)
            if answer.get("id") == self.next:
                if "error" in answer:
                    raise RuntimeError("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})
            self.events.append(answer)

    def page(self, method, params=None):
        return self.call(method, params, self.session)

    def script(self, expression):
        result = self.page("Runtime.evaluate", {"expression": expression, "userGesture": True,
                                                "returnByValue": True, "awaitPromise": True})
        return result.get("result", {}).get("value")

    def loaded(self, url):
        wait_for(lambda: page_is(self, url, "location.href", "document.readyState"), 30, url)
        time.sleep(0.3)

    def typed(self, url):
        # Page.navigate without a transition is what the address bar does: a typed visit.
        self.page("Page.navigate", {"url": url, "transitionType": "typed"})
        self.loaded(url)

    def click(self, selector):
        self.script("document.querySelector(%s).click()" % json.dumps(selector))

    def type_into(self, selector, text):
        self.script("document.querySelector(%s).focus()" % json.dumps(selector))
        self.page("Input.insertText", {"text": text})

    def at(self, url):
        self.loaded(url)

    def close(self):
        try:
            self.call("Browser.close")
        except RuntimeError:
            pass
        self.process.wait(60)
        os.close(self.out)
        os.close(self.inp)
        self.log.close()

    def kill(self):
        self.kill_all()
        os.close(self.out)
        os.close(self.inp)
        self.log.close()


def chromium_bookmarks(base):
    def node(id_, name, url):
        return {"date_added": "13390000000000000", "guid": "0000000%d-0000-4000-8000-000000000000" % id_,
                "id": str(id_), "name": name, "type": "url", "url": url}

    def folder(id_, name, children):
        return {"children": children, "date_added": "13390000000000000", "date_modified": "0",
                "guid": "0000000%d-0000-4000-8000-00000000000f" % id_, "id": str(id_), "name": name,
                "type": "folder"}
    return json.dumps({"roots": {"bookmark_bar": folder(1, "Bookmarks bar", [node(4, "kept", base + "/kept/bookmarked")]),
                                 "other": folder(2, "Other bookmarks", []),
                                 "synced": folder(3, "Mobile bookmarks", [])}, "version": 1}, indent=3)


def make_chromium(binary, folder, base, killed):
    """A Chromium user-data folder with one profile, "Default"."""
    os.makedirs(os.path.join(folder, "Default"))
    with open(os.path.join(folder, "Default", "Bookmarks"), "w") as f:
        f.write(chromium_bookmarks(base))
    downloads = folder + "-downloads"
    os.makedirs(downloads)
    with Chromium(binary, folder, download=downloads) as browser:
        fill_chromium(browser, base, downloads, killed)


def fill_chromium(browser, base, downloads, killed):
    browser.page("Page.enable")
    browse(browser, base, downloads)
    # The new-tab page asks for the most visited sites, which writes "Top Sites".
    browser.page("Page.navigate", {"url": "chrome://newtab/"})
    time.sleep(3)
    browser.typed(base + "/visited/last")
    if killed:
        # History commits every few seconds; the kill comes after that.
        time.sleep(12)
    end_session(browser, base, killed)


def browse(browser, base, downloads):
    """What a user does in either browser: typed addresses, a followed link, a submitted form, a download."""
    for page in ("/visited/typed-a", "/visited/typed-b", "/visited/typed-a", "/kept/bookmarked", "/cookie"):
        browser.typed(base + page)
    browser.typed(base + "/visited/start")
    browser.click("#next")
    browser.at(base + "/visited/start-linked")
    browser.typed(base + "/visited/form")
    browser.type_into("#q", FORM_VALUE)
    browser.click("#go")
    browser.at(base + "/visited/submitted?kxfield=" + FORM_VALUE)
    browser.click("#dl")
    wait_for(lambda: os.path.exists(os.path.join(downloads, "kx-download.txt")), 30, "the download")


def end_session(browser, base, killed):
    """Closed as a user closes it, or killed in the middle of a page load."""
    if killed:
        browser.typed(base + "/visited/during-kill")
        browser.kill()
    else:
        browser.close()


def chromium_reopen(binary, folder, base):
    with Chromium(binary, folder) as browser:
        browser.page("Page.enable")
        browser.typed(base + "/reopened")
        time.sleep(1)
        browser.close()


# ---------------------------------------------------------------- Firefox

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Firefox(BrowserProcess):
    """Firefox headless, driven over Marionette (length-prefixed JSON on a local port)."""

    def __init__(self, binary, profile, download=None):
        port = free_port()
        prefs = {"marionette.port": port, "browser.shell.checkDefaultBrowser": False,
                 "browser.startup.homepage_override.mstone": "ignore", "app.update.enabled": False,
                 "datareporting.policy.dataSubmissionEnabled": False, "toolkit.telemetry.reportingpolicy.firstRun": False,
                 "browser.sessionstore.resume_from_crash": False, "network.proxy.type": 0,
                 "browser.aboutwelcome.enabled": False, "extensions.update.enabled": False,
                 "browser.download.folderList": 2, "browser.download.useDownloadDir": True,
                 "browser.download.always_ask_before_handling_new_types": False,
                 "browser.download.start_downloads_in_tmp_dir": False,
                 "browser.download.dir": download or profile + "-downloads"}
        with open(os.path.join(profile, "user.js"), "w") as f:
            for name, value in prefs.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        env = dict(os.environ, MOZ_HEADLESS="1", MOZ_CRASHREPORTER_DISABLE="1")
        self.log = open(profile + ".log", "ab")
        self.process = subprocess.Popen([binary, "--headless", "--marionette", "-remote-allow-system-access", "-no-remote", "-profile", profile],
                                        env=env, start_new_session=True, stdout=self.log, stderr=self.log)
        self.sock = wait_for(lambda: self._connect(port), 60, "Marionette")
        self.buffer = b""
        self.next = 0
        self._read()  # the greeting
        self.call("WebDriver:NewSession", {"capabilities": {"alwaysMatch": {"pageLoadStrategy": "normal"}}})

    @staticmethod
    def _connect(port):
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=60)
        except OSError:
            return None

    def _read(self):
        while b":" not in self.buffer:
            self.buffer += self.sock.recv(1 << 16)
        size, rest = self.buffer.split(b":", 1)
        while len(rest) < int(size):
            data = self.sock.recv(1 << 16)
            if not data:
                raise RuntimeError("Firefox closed Marionette")
            rest += data
        self.buffer = rest[int(size):]
        return json.loads(rest[:int(size)])

    def call(self, command, params=None):
        self.next += 1
        data = json.dumps([0, self.next, command, params or {}]).encode()
        self.sock.sendall(str(len(data)).encode() + b":" + data)
        while True:
            answer = self._read()
            if answer[0] == 1 and answer[1] == self.next:
                if answer[2]:
                    raise RuntimeError("%s: %s" % (command, answer[2]))
                return answer[3]

    def script(self, source, chrome=False):
        self.call("Marionette:SetContext", {"value": "chrome" if chrome else "content"})
        return self.call("WebDriver:ExecuteScript", {"script": source, "args": []}).get("value")

    def typed(self, url):
        # Through the address bar, as a user types it.
        self.script("""
            const w = Services.wm.getMostRecentWindow("navigator:browser");
            w.gURLBar.focus(); w.gURLBar.value = %s; w.gURLBar.handleCommand();""" % json.dumps(url), chrome=True)
        self.at(url)

    def element(self, selector):
        found = self.call("WebDriver:FindElement", {"using": "css selector", "value": selector})["value"]
        return list(found.values())[0]

    def click(self, selector):
        self.call("WebDriver:ElementClick", {"id": self.element(selector)})

    def type_into(self, selector, text):
        self.call("WebDriver:ElementSendKeys", {"id": self.element(selector), "text": text})

    def at(self, url):
        wait_for(lambda: page_is(self, url, "return location.href", "return document.readyState"), 30, url)

    def close(self):
        try:
            self.call("Marionette:Quit", {"flags": ["eAttemptQuit"]})
        except (RuntimeError, OSError):
            pass
        self.process.wait(60)
        self.sock.close()
        self.log.close()

    def kill(self):
        self.kill_all()
        self.sock.close()
        self.log.close()


def make_firefox(binary, profile, base, killed):
    os.makedirs(profile)
    downloads = profile + "-downloads"
    os.makedirs(downloads)
    with Firefox(binary, profile, downloads) as browser:
        fill_firefox(browser, base, downloads, killed)


def fill_firefox(browser, base, downloads, killed):
    browser.script("""
        return (async () => {
          await PlacesUtils.bookmarks.insert({parentGuid: PlacesUtils.bookmarks.toolbarGuid,
                                              url: %(base)s + "/kept/bookmarked", title: "kept"});
          await PlacesUtils.keywords.insert({keyword: "kxk", url: %(base)s + "/kept/keyword?q=%%s"});
          const login = Cc["@mozilla.org/login-manager/loginInfo;1"].createInstance(Ci.nsILoginInfo);
          login.init(%(base)s, %(base)s, null, "kx-user", "kx-password", "u", "p");
          await Services.logins.addLoginAsync(login);
        })();""" % {"base": json.dumps(base)}, chrome=True)
    browse(browser, base, downloads)
    browser.typed(base + "/visited/last")
    time.sleep(2)
    end_session(browser, base, killed)


def firefox_reopen(binary, profile, base):
    with Firefox(binary, profile) as browser:
        browser.typed(base + "/reopened")
        time.sleep(1)
        browser.close()


# ---------------------------------------------------------------- the prefix

def wine_folder(variable):
    out = subprocess.run(["wine", "cmd", "/c", "echo", "%" + variable + "%"], capture_output=True, text=True,
                         check=True).stdout.strip()
    return subprocess.run(["winepath", "-u", out], capture_output=True, text=True, check=True).stdout.strip()


def copy_tree(source, target):
    """A copy without the Linux browsers' lock links, which Windows profiles do not have."""
    shutil.copytree(source, target, symlinks=True,
                    ignore=shutil.ignore_patterns("SingletonLock", "SingletonCookie", "SingletonSocket", "lock",
                                                  ".parentlock", "*.log"))


def manifest(root):
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                files[os.path.relpath(path, root)] = "link"
                continue
            with open(path, "rb") as f:
                files[os.path.relpath(path, root)] = hashlib.sha256(f.read()).hexdigest()
    return files


def query(path, sql):
    if not os.path.exists(path):
        return None
    # A copy: reading must not turn a left journal into a change.
    with tempfile.TemporaryDirectory() as scratch:
        for suffix in ("", "-journal", "-wal"):
            if os.path.exists(path + suffix):
                shutil.copy(path + suffix, os.path.join(scratch, "db" + suffix))
        db = sqlite3.connect(os.path.join(scratch, "db"))
        try:
            return db.execute(sql).fetchall()
        except sqlite3.Error as error:
            return [("<%s>" % error,)]
        finally:
            db.close()


# What each box may change, per kind of browser: paths below the profile
# (Chromium: below "User Data"; Firefox's local folder: "local:") that start
# with one of these. Anything else must stay byte for byte.
CHROMIUM_MAY_CHANGE = {
    0: ("Default/History", "Default/Shortcuts"),
    1: ("Default/History", "Default/Visited Links"),
    2: ("Default/Cache/", "Default/Code Cache/", "Default/GPUCache/", "Default/DawnGraphiteCache/",
        "Default/DawnWebGPUCache/", "GPUPersistentCache/"),
    3: ("Default/Web Data",),
    4: ("Default/History", "Default/Shortcuts", "Default/Network Action Predictor", "Default/Top Sites",
        "Default/Favicons", "Default/Sessions/"),
}
FIREFOX_MAY_CHANGE = {
    0: ("places.sqlite",),
    1: (),
    2: ("local:cache2/", "local:startupCache/"),
    3: ("formhistory.sqlite",),
    4: ("places.sqlite", "favicons.sqlite", "sessionstore-backups/"),
}
ERASED = "LIKE '%/visited/%'"


class Profile:
    """A profile made by a real browser, and where it is laid out in the prefix."""

    def __init__(self, kind, name, made, killed):
        self.kind, self.name, self.made, self.killed = kind, name, made, killed
        self.folder = self.cache = None
        if kind == "chromium":
            self.browser = {"chrome": "Google Chrome", "edge": "Microsoft Edge"}[name]
            self.profile = "Default"
        else:
            self.browser, self.profile = "Mozilla Firefox", name
        self.label = "%s (%s, %s)" % (self.browser, self.profile, "killed mid-session" if killed else "closed")

    def db(self, name):
        return os.path.join(self.folder, "Default", name) if self.kind == "chromium" else os.path.join(self.folder,
                                                                                                        name)

    def left(self, summary, database):
        """True when the summary says this database was left, which only a killed browser's may be."""
        if ("Not cleaned: %s (%s), %s" % (self.browser, self.profile, database)) not in summary:
            return False
        print("  %s: %s reported as not cleaned" % (self.label, database))
        check(self.killed, "%s: %s of a cleanly closed browser was not cleaned" % (self.label, database))
        return True


def count(path, sql):
    rows = query(path, sql)
    return rows[0][0] if rows else None


def chromium_cookies(profile):
    """The test's cookie: Chromium keeps its cookies in "Network\\Cookies" on Windows, in "Cookies" on Linux."""
    for name in (os.path.join("Network", "Cookies"), "Cookies"):
        if os.path.exists(profile.db(name)):
            return count(profile.db(name), "SELECT count(*) FROM cookies WHERE name='kxcookie'")
    return 0


def state(profile):
    """What must survive the clean and the reopening: schema versions, the highest row id, kept rows."""
    if profile.kind == "chromium":
        history = profile.db("History")
        return {"versions": (query(history, "SELECT value FROM meta WHERE key='version'"),
                             query(profile.db("Web Data"), "SELECT value FROM meta WHERE key='version'"),
                             query(profile.db("Top Sites"), "SELECT value FROM meta WHERE key='version'")),
                "maxid": count(history, "SELECT max(id) FROM urls"),
                "visited": count(history, "SELECT count(*) FROM urls WHERE url " + ERASED),
                "cookies": chromium_cookies(profile)}
    places = profile.db("places.sqlite")
    return {"versions": (query(places, "PRAGMA user_version"), query(profile.db("formhistory.sqlite"),
                                                                     "PRAGMA user_version"),
                         query(profile.db("favicons.sqlite"), "PRAGMA user_version")),
            "bookmarks": query(places, "SELECT id, fk, title FROM moz_bookmarks ORDER BY id"),
            "visited": count(places, "SELECT count(*) FROM moz_places WHERE url " + ERASED),
            "cookies": count(profile.db("cookies.sqlite"), "SELECT count(*) FROM moz_cookies WHERE name='kxcookie'")}


def check_erased(profile, items, summary, before, phase):
    """What the boxes erased is gone (after the clean, and still after reopening)."""
    where = "%s, %s" % (profile.label, phase)
    if profile.kind == "chromium":
        history = profile.db("History")
        history_left = profile.left(summary, "History")
        if 4 in items and not history_left:
            check(count(history, "SELECT count(*) FROM urls WHERE url " + ERASED) == 0,
                  "%s: visited pages still in History" % where)
            check(count(history, "SELECT count(*) FROM downloads") == 0, "%s: downloads still listed" % where)
            # What the browser shows of them: the new-tab tiles, the icons, the recently closed tabs.
            if not profile.left(summary, "Top Sites"):
                check(count(profile.db("Top Sites"), "SELECT count(*) FROM top_sites WHERE url " + ERASED) in (0, None),
                      "%s: erased sites among the new-tab page's Top Sites" % where)
            if not profile.left(summary, "Favicons"):
                check(count(profile.db("Favicons"), "SELECT count(*) FROM icon_mapping WHERE page_url " + ERASED)
                      in (0, None), "%s: icons of erased pages kept" % where)
            if phase == "after the clean":
                sessions = os.listdir(profile.db("Sessions")) if os.path.isdir(profile.db("Sessions")) else []
                check(not [n for n in sessions if n.startswith("Tabs_")], "%s: recently closed tabs kept" % where)
                check(len([n for n in sessions if n.startswith("Session_")]) <= 1, "%s: older sessions kept" % where)
        elif not history_left:
            check(count(history, "SELECT count(*) FROM urls WHERE url " + ERASED) == before["visited"],
                  "%s: history changed by another box" % where)
        if 0 in items and not history_left:
            check(count(history, "SELECT count(*) FROM urls WHERE typed_count > 0 AND url " + ERASED) == 0,
                  "%s: typed addresses kept" % where)
            check(count(history, "SELECT count(*) FROM keyword_search_terms") == 0, "%s: search terms kept" % where)
        if (0 in items or 4 in items) and not profile.left(summary, "Shortcuts"):
            check(count(profile.db("Shortcuts"), "SELECT count(*) FROM omni_box_shortcuts WHERE url " + ERASED)
                  in (0, None), "%s: address-bar shortcuts kept" % where)
        if 1 in items and phase == "after the clean":
            check(not os.path.exists(profile.db("Visited Links")), "%s: the visited-links file kept" % where)
        if 3 in items and not profile.left(summary, "Web Data"):
            check(count(profile.db("Web Data"), "SELECT count(*) FROM autofill WHERE value='%s'" % FORM_VALUE) == 0,
                  "%s: form entry kept" % where)
        if 2 in items and phase == "after the clean":
            left = [f for _, _, names in os.walk(profile.db("Cache")) for f in names]
            check(not left, "%s: %d cache files left" % (where, len(left)))
        return
    places = profile.db("places.sqlite")
    places_left = profile.left(summary, "places.sqlite")
    if 4 in items and not places_left:
        check(count(places, "SELECT count(*) FROM moz_places WHERE url " + ERASED) == 0,
              "%s: visited pages still in places" % where)
        check(count(places, "SELECT count(*) FROM moz_historyvisits v JOIN moz_places p ON p.id = v.place_id "
                            "WHERE p.url NOT LIKE '%/reopened'") == 0, "%s: visits kept" % where)
        if not profile.left(summary, "favicons.sqlite"):
            check(count(profile.db("favicons.sqlite"), "SELECT count(*) FROM moz_pages_w_icons WHERE page_url "
                        + ERASED) in (0, None), "%s: icons of erased pages kept" % where)
        if phase == "after the clean":
            marked = query(places, "SELECT recalc_frecency FROM moz_places WHERE url LIKE '%/kept/bookmarked'")
            check(marked == [(1,)], "%s: the kept bookmark's frecency is not marked for recalculation: %s"
                  % (where, marked))
            backups = profile.db("sessionstore-backups")
            older = [n for n in (os.listdir(backups) if os.path.isdir(backups) else [])
                     if n.startswith(("previous.", "upgrade.", "recovery.bak"))]
            check(not older, "%s: copies of older sessions kept: %s" % (where, older))
    elif not places_left:
        check(count(places, "SELECT count(*) FROM moz_places WHERE url " + ERASED) == before["visited"],
              "%s: history changed by another box" % where)
    if 0 in items and not places_left:
        check(count(places, "SELECT count(*) FROM moz_places WHERE typed <> 0 AND url " + ERASED) == 0,
              "%s: typed addresses kept" % where)
    if 3 in items and not profile.left(summary, "formhistory.sqlite"):
        check(count(profile.db("formhistory.sqlite"), "SELECT count(*) FROM moz_formhistory WHERE value='%s'"
                    % FORM_VALUE) in (0, None), "%s: form entry kept" % where)
    if 2 in items and phase == "after the clean":
        left = [f for _, _, names in os.walk(os.path.join(profile.cache, "cache2")) for f in names]
        check(not left, "%s: %d cache files left" % (where, len(left)))


def check_kept(profile, before, base, phase):
    """Bookmarks, keywords, logins and cookies are there, whatever was ticked."""
    where = "%s, %s" % (profile.label, phase)
    if profile.kind == "chromium":
        with open(profile.db("Bookmarks")) as f:
            check(base + "/kept/bookmarked" in f.read(), "%s: bookmark lost" % where)
        cookies = chromium_cookies(profile)
        check(cookies == before["cookies"] if phase == "after the clean" else (cookies or 0) >= (before["cookies"] or 0),
              "%s: cookies %s, before the clean %s" % (where, cookies, before["cookies"]))
        return
    places = profile.db("places.sqlite")
    check(query(places, "SELECT id, fk, title FROM moz_bookmarks WHERE id <= %d ORDER BY id"
                % before["bookmarks"][-1][0]) == before["bookmarks"], "%s: bookmarks changed" % where)
    check(count(places, "SELECT count(*) FROM moz_keywords k JOIN moz_places p ON p.id = k.place_id "
                        "WHERE k.keyword='kxk' AND p.url LIKE '%/kept/keyword%'") == 1, "%s: keyword lost" % where)
    with open(profile.db("logins.json")) as f:
        logins = json.load(f)["logins"]
    check([login["hostname"] for login in logins] == [base], "%s: saved login lost: %s" % (where, logins))
    cookies = count(profile.db("cookies.sqlite"), "SELECT count(*) FROM moz_cookies WHERE name='kxcookie'")
    check(cookies == before["cookies"], "%s: cookies %s, before the clean %s" % (where, cookies, before["cookies"]))


def check_reopened(profile, before, base):
    """Nothing rebuilt or reset: the same schema versions, and row ids carry on."""
    after = state(profile)
    check(after["versions"] == before["versions"], "%s: schema versions changed: %s -> %s"
          % (profile.label, before["versions"], after["versions"]))
    if profile.kind == "chromium":
        reopened = count(profile.db("History"), "SELECT id FROM urls WHERE url = '%s/reopened'" % base)
        check(reopened and reopened > before["maxid"],
              "%s: row ids started again: the new page is %s, the highest before %s"
              % (profile.label, reopened, before["maxid"]))
    else:
        reopened = count(profile.db("places.sqlite"), "SELECT id FROM moz_places WHERE url = '%s/reopened'" % base)
        kept = max(row[1] or 0 for row in before["bookmarks"])
        check(reopened and reopened > kept, "%s: row ids started again: the new page is %s, kept pages up to %s"
              % (profile.label, reopened, kept))


def firefox_reference(binary, made, work):
    """The closed Firefox profile cleared by Firefox itself ("Clear history", everything): the reference for
    what the history box leaves in places.sqlite and favicons.sqlite."""
    folder = os.path.join(work, "ff-reference")
    copy_tree(made, folder)
    with Firefox(binary, folder) as browser:
        browser.script("return PlacesUtils.history.clear();", chrome=True)
        browser.close()
    return folder


PLACES_KEPT = ("SELECT id, url, title, visit_count, typed, frecency, recalc_frecency, last_visit_date, foreign_count "
               "FROM moz_places ORDER BY id")
ICONS_KEPT = ("SELECT p.page_url, i.icon_url FROM moz_pages_w_icons p JOIN moz_icons_to_pages ip ON ip.page_id = p.id "
              "JOIN moz_icons i ON i.id = ip.icon_id ORDER BY 1, 2")


def compare_with_reference(profile, reference):
    check(query(profile.db("places.sqlite"), PLACES_KEPT) == query(os.path.join(reference, "places.sqlite"),
                                                                     PLACES_KEPT),
          "%s: places differ from Firefox's own clearing:\n  ours   %s\n  its own %s" % (
              profile.label, query(profile.db("places.sqlite"), PLACES_KEPT),
              query(os.path.join(reference, "places.sqlite"), PLACES_KEPT)))
    ours = query(profile.db("favicons.sqlite"), ICONS_KEPT)
    theirs = query(os.path.join(reference, "favicons.sqlite"), ICONS_KEPT)
    check(ours == theirs, "%s: icons differ from Firefox's own clearing:\n  ours    %s\n  its own %s"
          % (profile.label, ours, theirs))


def allowed(path, table, items):
    return any(path.startswith(prefix) for item in items for prefix in table[item])


def compare(label, before, after, table, items, prefix=""):
    for path in sorted(set(before) | set(after)):
        if before.get(path) != after.get(path) and not allowed(prefix + path, table, items):
            check(False, "%s: %s %s by the boxes %s" % (
                label, path, "removed" if path not in after else "added" if path not in before else "changed",
                [ITEMS[i] for i in items]))


def browser_folders(local, roaming):
    """Where the Windows browsers keep their profiles in the prefix: Chrome's and Edge's "User Data", Firefox's
    roaming and local folders."""
    return {"chrome": os.path.join(local, "Google", "Chrome", "User Data"),
            "edge": os.path.join(local, "Microsoft", "Edge", "User Data"),
            "roaming": os.path.join(roaming, "Mozilla", "Firefox"),
            "local": os.path.join(local, "Mozilla", "Firefox")}


def remove_browser_folders(local, roaming):
    for folder in browser_folders(local, roaming).values():
        shutil.rmtree(folder, ignore_errors=True)


def lay_out(profiles, local, roaming):
    """The made profiles copied into the prefix's user folders, as Windows browsers keep them."""
    remove_browser_folders(local, roaming)
    folders = browser_folders(local, roaming)
    user_data = {"chrome": folders["chrome"], "edge": folders["edge"]}
    mozilla_roaming, mozilla_local = folders["roaming"], folders["local"]
    firefox = [p for p in profiles if p.kind == "firefox"]
    for profile in profiles:
        if profile.kind == "chromium":
            profile.folder = user_data[profile.name]
            copy_tree(profile.made, profile.folder)
            continue
        profile.folder = os.path.join(mozilla_roaming, "Profiles", "kx." + profile.name)
        profile.cache = os.path.join(mozilla_local, "Profiles", "kx." + profile.name)
        copy_tree(profile.made, profile.folder)
        os.makedirs(profile.cache)
        # Firefox keeps its caches in the profile's local twin.
        for name in ("cache2", "startupCache"):
            if os.path.exists(os.path.join(profile.folder, name)):
                shutil.move(os.path.join(profile.folder, name), profile.cache)
    if firefox:
        with open(os.path.join(mozilla_roaming, "profiles.ini"), "w", newline="\r\n") as f:
            f.write("[General]\nStartWithLastProfile=1\nVersion=2\n\n")
            for i, profile in enumerate(firefox):
                f.write("[Profile%d]\nName=%s\nIsRelative=1\nPath=Profiles/kx.%s\n%s\n"
                        % (i, profile.name, profile.name, "Default=1\n" if i == 0 else ""))


def manifests(profile):
    if profile.kind == "chromium":
        return manifest(profile.folder), {}
    return manifest(profile.folder), manifest(profile.cache)


def parallel(jobs):
    """Runs the jobs (functions) at once, each browser in a process of its own; raises the first failure."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(jobs)) as pool:
        for future in [pool.submit(job) for job in jobs]:
            future.result()


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    program, driver = sys.argv[1], sys.argv[2]
    chromium = shutil.which("chromium")
    firefox = shutil.which("firefox-esr")
    if not chromium and not firefox:
        print("SKIPPED: neither Debian's chromium nor firefox-esr is installed (tools/setup.sh installs them "
              "where the package archive can be reached).")
        return SKIP
    for name, found in (("chromium", chromium), ("firefox-esr", firefox)):
        if not found:
            print("Only part of the test runs: %s is not installed." % name)
    # KX_REAL_BROWSERS_CASES="4 0,1,2,3,4": only these cases (boxes joined by commas).
    cases = [[int(i) for i in case.split(",")] for case in os.environ.get("KX_REAL_BROWSERS_CASES", "").split()] \
        or CASES
    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="kx-real-browsers-")
    server, base = serve()
    local = roaming = None
    try:
        versions, profiles, jobs = [], [], []
        made = os.path.join(work, "made")
        if chromium:
            versions.append(subprocess.run([chromium, "--version"], capture_output=True, text=True).stdout.strip())
            for name, killed in (("chrome", False), ("edge", True)):
                profiles.append(Profile("chromium", name, os.path.join(made, name), killed))
        if firefox:
            versions.append(subprocess.run([firefox, "--version"], capture_output=True, text=True).stdout.strip())
            for name, killed in (("closed", False), ("killed", True)):
                profiles.append(Profile("firefox", name, os.path.join(made, "ff-" + name), killed))
        print("Browsers: " + "; ".join(versions))
        makers = {"chromium": lambda p: make_chromium(chromium, p.made, base, p.killed),
                  "firefox": lambda p: make_firefox(firefox, p.made, base, p.killed)}
        parallel([lambda p=p: makers[p.kind](p) for p in profiles])
        reference = None
        if firefox:
            reference = firefox_reference(firefox, next(p.made for p in profiles if p.kind == "firefox"
                                                        and not p.killed), work)
        print("Profiles made in %.0f s" % (time.monotonic() - started), flush=True)

        local, roaming = wine_folder("LOCALAPPDATA"), wine_folder("APPDATA")
        remove_browser_folders(local, roaming)
        reopeners = {"chromium": lambda p: chromium_reopen(chromium, p.folder, base),
                     "firefox": lambda p: firefox_reopen(firefox, p.folder, base)}
        for items in cases:
            case_started = time.monotonic()
            print("== boxes: %s ==" % ", ".join(ITEMS[i] for i in items), flush=True)
            lay_out(profiles, local, roaming)
            before = {p.name: (manifests(p), state(p)) for p in profiles}
            for p in profiles:
                check(p.killed or before[p.name][1]["cookies"] == 1, "%s: the test's cookie was not saved" % p.label)
            if items == [0, 1, 2, 3, 4]:
                run = subprocess.run(["wine", program, "/internet"], capture_output=True, timeout=300)
            else:
                run = subprocess.run(["wine", driver, program] + [str(i) for i in items], capture_output=True,
                                     timeout=300)
            summary = run.stdout.decode("utf-8", "replace")
            print("  summary (exit %d): %s" % (run.returncode, summary.strip().replace("\r\n", " | ")), flush=True)
            check(run.returncode in (0, 3), "the clean ended with %d: %s" % (run.returncode, summary))
            check("Removed " in summary, "no summary: " + summary)
            for p in profiles:
                (files, local_files), kept = before[p.name]
                table = CHROMIUM_MAY_CHANGE if p.kind == "chromium" else FIREFOX_MAY_CHANGE
                after_files, after_local = manifests(p)
                compare(p.label, files, after_files, table, items)
                compare(p.label, local_files, after_local, table, items, "local:")
                check_erased(p, items, summary, kept, "after the clean")
                check_kept(p, kept, base, "after the clean")
                if p.kind == "firefox" and not p.killed and items == [4] and reference:
                    compare_with_reference(p, reference)
            # Each profile reopened by its own browser, all at once.
            parallel([lambda p=p: reopeners[p.kind](p) for p in profiles])
            for p in profiles:
                kept = before[p.name][1]
                check_reopened(p, kept, base)
                check_erased(p, items, summary, kept, "after reopening")
                check_kept(p, kept, base, "after reopening")
            print("  case took %.0f s" % (time.monotonic() - case_started), flush=True)
        print("Run time: %.0f s" % (time.monotonic() - started))
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
        # The prefix is shared with the lane's other tests, which must find no browser there.
        if local:
            remove_browser_folders(local, roaming)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("All checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
