"""The administration pages in a real browser: headless Chromium driven by
Selenium against a zuvd of the test's own on loopback. Logs in with Basic
credentials, opens each section, creates a domain and a region, changes a
region setting and sees it on a page, unloads and loads a module, shows that
a cross-site POST is refused, changes the password and logs in again.
Screenshots of each section go to the folder given.

Usage: admin_browser_test.py ZUVD ZUV_SO IMAGE_SERVER_SO PROBE_SO SCREENSHOT_DIR
"""

import http.server
import os
import re
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException, StaleElementReferenceException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

PASSWORD = "browser-Secret-1"
NEW_PASSWORD = "browser-Secret-2"
PREFERENCES = (
    "<ZUV2>\n"
    "\tloggingLevels=\"Note Warning Error Failure Admin\"\n"
    "</ZUV2>\n"
)

checks = {"passed": 0, "failed": 0}


def check(condition, what):
    if condition:
        checks["passed"] += 1
        print("ok:", what)
    else:
        checks["failed"] += 1
        print("FAILED:", what)
    return condition


class Site:
    """A web root and home folder with a zuvd serving them."""

    def __init__(self, zuvd, extension, image_server, probe):
        self.base = tempfile.mkdtemp(prefix="zuv-browser-")
        self.root = os.path.join(self.base, "root")
        self.home = os.path.join(self.base, "home")
        modules = os.path.join(self.home, "ZUV Files", "Modules")
        os.makedirs(modules)
        os.makedirs(os.path.join(self.root, "docs"))
        with open(os.path.join(self.home, "ZUV Files", "ZUV Preferences"), "w") as f:
            f.write(PREFERENCES)
        shutil.copy(image_server, os.path.join(modules, "ImageServer.so"))
        shutil.copy(probe, os.path.join(modules, "AdminProbe.so"))
        with open(os.path.join(self.root, "docs", "page.zuv"), "w") as f:
            f.write("a<zuvNothing>b")
        with open(os.path.join(self.root, "greet.zuv"), "w") as f:
            f.write("[<zuvGreeting>]")
        env = dict(os.environ, ZUV_ADMIN_PASSWORD=PASSWORD)
        self.log = open(os.path.join(self.base, "zuvd.log"), "w+")
        self.process = subprocess.Popen(
            [zuvd, "--root", self.root, "--listen", "127.0.0.1:0", "--home", self.home,
             "--threads", "8", "--extension", extension],
            stdout=self.log, stderr=subprocess.STDOUT, env=env)
        self.port = 0
        deadline = time.time() + 10
        while time.time() < deadline and self.port == 0:
            self.log.flush()
            with open(self.log.name) as f:
                found = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", f.read())
            if found:
                self.port = int(found.group(1))
            else:
                time.sleep(0.05)
        if self.port == 0:
            raise RuntimeError("zuvd did not start")

    def url(self, path, credentials=None):
        user = credentials + "@" if credentials else ""
        return "http://%s127.0.0.1:%d%s" % (user, self.port, path)

    def fetch(self, path):
        with urllib.request.urlopen(self.url(path), timeout=10) as answer:
            return answer.read().decode("latin-1")

    def preferences(self):
        with open(os.path.join(self.home, "ZUV Files", "ZUV Preferences")) as f:
            return f.read()

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.process.kill()
        shutil.rmtree(self.base, ignore_errors=True)


class ForeignSite:
    """A page on another loopback port whose form posts to the admin page."""

    def __init__(self, target):
        page = (
            "<html><body><form id=\"f\" method=\"post\" action=\"%s\">"
            "<input type=\"hidden\" name=\"ZUVAdmin_SrvSet_Function\" value=\"Save\">"
            "<input type=\"hidden\" name=\"ZUVAdmin_LogLevelTagUse\" value=\"on\">"
            "</form><script>document.getElementById('f').submit();</script></body></html>" % target
        ).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = socketserver.TCPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def make_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("ZUV_CHROMIUM") or shutil.which("chromium") or "/usr/bin/chromium"
    for argument in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage", "--window-size=1100,1000",
                     "--user-data-dir=" + profile):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(os.environ.get("ZUV_CHROMEDRIVER") or shutil.which("chromedriver") or "/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(60)
    return driver


def no_alert(driver):
    try:
        driver.switch_to.alert
        return False
    except NoAlertPresentException:
        return True


def is_gone(element):
    """True once the element has left the document. Chromium may answer a
    question about a node of the page being replaced with "Node with given id
    does not belong to the document" instead of a stale reference: that is
    the same answer."""
    try:
        element.is_enabled()
        return False
    except StaleElementReferenceException:
        return True
    except WebDriverException as error:
        if "does not belong to the document" in str(error):
            return True
        raise


def click_and_wait(driver, element):
    """Clicks an element that leads to another page and waits until that page
    has replaced this one (a click returns before a form's answer arrives)."""
    page = driver.find_element(By.TAG_NAME, "html")
    element.click()
    WebDriverWait(driver, 60).until(lambda d: is_gone(page))
    WebDriverWait(driver, 60).until(lambda d: d.execute_script("return document.readyState") == "complete")


def click_button(driver, value):
    click_and_wait(driver, driver.find_element(By.CSS_SELECTOR, "input[type=submit][value='%s']" % value))


def main():
    zuvd, extension, image_server, probe, shots = sys.argv[1:6]
    os.makedirs(shots, exist_ok=True)
    site = Site(zuvd, extension, image_server, probe)
    profiles = [tempfile.mkdtemp(prefix="zuv-chromium-") for _ in range(2)]
    foreign = None
    driver = None
    try:
        driver = make_browser(profiles[0])
        credentials = "admin:" + PASSWORD

        def shot(name):
            driver.save_screenshot(os.path.join(shots, name + ".png"))

        driver.get(site.url("/serveradmin.zuv", credentials))
        check(driver.title == "ZUV Administration", "logged in with Basic credentials")
        shot("home")

        sections = [("WAN878", "Server Settings", "settings"), ("L72150", "Module Management", "modules"),
                    ("L7G950", "Domain Management", "domains"), ("MACHTW", "Server Security", "security")]
        for code, heading, name in sections:
            click_and_wait(driver, driver.find_element(By.CSS_SELECTOR, "a[href$='page=%s'] img" % code))
            check(heading in driver.page_source, "section " + name + " opens")
            shot(name)

        # A domain whose name is markup, and a plain one.
        driver.get(site.url("/serveradmin.zuv?page=L7G950"))
        driver.find_element(By.NAME, "ZUVAdmin_DmnMgmt_NewDomainName").send_keys("<script>alert(1)</script>")
        click_button(driver, "Create...")
        check(no_alert(driver), "a domain named <script>alert(1)</script> runs no script")
        check("&lt;script&gt;alert(1)&lt;/script&gt;" in driver.page_source, "the domain name shows as text")
        driver.find_element(By.NAME, "ZUVAdmin_DmnMgmt_NewDomainName").send_keys("Shop")
        click_button(driver, "Create...")
        options = [o.text for o in driver.find_elements(By.CSS_SELECTOR, "select option")]
        check("Shop" in options and "<script>alert(1)</script>" in options, "both domains are listed")
        shot("domains-created")

        # A region of the default domain, with unprocessed tags kept.
        driver.find_element(By.CSS_SELECTOR, "option[value='Default Domain']").click()
        click_button(driver, "Edit...")
        check("Domain Preferences" in driver.page_source, "the default domain's preferences open")
        shot("domain-preferences")
        click_and_wait(driver, driver.find_element(By.LINK_TEXT, "Regions"))
        driver.find_element(By.NAME, "ZUVAdmin_RgnMgmt_NewRegionPath").send_keys("/docs/")
        click_button(driver, "Create...")
        check("/docs/" in [o.text for o in driver.find_elements(By.CSS_SELECTOR, "select option")],
              "the region /docs/ is created")
        shot("regions")
        check(site.fetch("/docs/page.zuv") == "ab", "unprocessed tags are removed before the change")
        driver.find_element(By.CSS_SELECTOR, "option[value='/docs/']").click()
        click_button(driver, "Edit...")
        driver.find_element(By.NAME, "ZUVAdmin_ShowUnprocessedTags").click()
        shot("region-preferences")
        click_button(driver, "Save")
        check(driver.find_element(By.NAME, "ZUVAdmin_ShowUnprocessedTags").is_selected(), "the region setting is saved")
        check(site.fetch("/docs/page.zuv") == "a<zuvNothing>b", "the region setting takes effect on a page")

        # Unload and load the probe module.
        driver.get(site.url("/serveradmin.zuv?page=L72150"))
        check(site.fetch("/greet.zuv") == "[(none)]", "the module's tag works")
        row = "//tr[td[contains(., 'Admin <b>Probe</b>')]]"
        click_and_wait(driver, driver.find_element(By.XPATH, row + "//input[@value='Unload']"))
        check(site.fetch("/greet.zuv") == "[]", "the unloaded module's tag is gone")
        shot("modules-unloaded")
        click_and_wait(driver, driver.find_element(By.XPATH, "//tr[td[contains(., 'AdminProbe.so')]]//input[@value='Load']"))
        check(site.fetch("/greet.zuv") == "[(none)]", "the loaded module's tag is back")
        shot("modules-loaded")

        # A page of another site posts to the settings page: refused.
        before = site.preferences()
        foreign = ForeignSite(site.url("/serveradmin.zuv?page=WAN87H"))
        driver.get("http://127.0.0.1:%d/" % foreign.port)
        deadline = time.time() + 10
        while time.time() < deadline and ("serveradmin" not in driver.current_url or
                                          "bad state" not in driver.page_source):
            time.sleep(0.1)
        check("bad state" in driver.page_source, "a cross-site POST gets the bad-state page")
        check(site.preferences() == before and "TagUse" not in site.preferences(),
              "a cross-site POST changes nothing")
        shot("cross-site-refused")

        # A new password, then a new login.
        driver.get(site.url("/serveradmin.zuv?page=MACHTW"))
        check(driver.find_element(By.NAME, "ZUVAdmin_AdminPassword1").get_attribute("value") == "",
              "the password field is not pre-filled")
        driver.find_element(By.NAME, "ZUVAdmin_AdminPassword1").send_keys(NEW_PASSWORD)
        driver.find_element(By.NAME, "ZUVAdmin_AdminPassword2").send_keys(NEW_PASSWORD)
        click_button(driver, "Save")
        check("The security preferences have been saved." in driver.page_source, "the password is changed")
        shot("security-saved")
        driver.quit()
        driver = make_browser(profiles[1])
        driver.get(site.url("/serveradmin.zuv", "admin:" + PASSWORD))
        check(driver.title != "ZUV Administration", "the old password is refused")
        driver.get(site.url("/serveradmin.zuv", "admin:" + NEW_PASSWORD))
        check(driver.title == "ZUV Administration", "the new password logs in")
        shot("logged-in-again")
    finally:
        if driver is not None:
            driver.quit()
        if foreign is not None:
            foreign.close()
        site.close()
        for profile in profiles:
            shutil.rmtree(profile, ignore_errors=True)
    print("%d passed, %d failed" % (checks["passed"], checks["failed"]))
    return 0 if checks["failed"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
